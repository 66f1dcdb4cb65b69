// Releasing the objects a container holds without recursion.
#pragma once

#include "CvShared/core/NObject.h"

// Releases an object a container held (null allowed). Containers freed inside such a release hand
// their own objects to the outermost one's loop instead of releasing them recursively, so that freeing
// a deeply nested tree takes constant stack.
void NReleaseContained(const NObject* object);
