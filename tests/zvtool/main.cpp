#include "ZvTool.h"

int main(int argc, char** argv)
{
    return zvtool::run(argc, argv);
}
