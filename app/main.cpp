// Zevolan's entry point.
#include <cstdio>

#include "CvShared/NClassFactory.h"

#ifndef ZEVOLAN_VERSION
#define ZEVOLAN_VERSION "0.0.0"
#endif

int main()
{
    std::printf("Zevolan %s\n", ZEVOLAN_VERSION);
    NClassFactory::releaseShared();
    return 0;
}
