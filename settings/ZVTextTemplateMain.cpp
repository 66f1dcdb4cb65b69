// zevolan-pot FILE: writes the gettext template of the settings texts (the pot build target).
#include <cstdio>
#include <fstream>

#include "settings/ZVTextTables.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zevolan-pot FILE\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << ZVTextTables::translationTemplate();
    out.close();
    if (!out) {
        std::fprintf(stderr, "zevolan-pot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
