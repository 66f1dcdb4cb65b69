// Domain suffixes that mark the host names of cloud and iCloud computers.
#pragma once

#include "CvShared/text/NString.h"

// The domain under which the cloud service names its computers: a machine id followed by it is
// the host of a cloud computer.
NString* ZVCloudDomainSuffix();

// A second domain of the product's services that cloud host names may carry instead.
NString* ZVServiceDomainSuffix();

// The Back to My Mac member domain of iCloud host names, with its leading and trailing dot.
NString* ZVICloudMemberDomainSuffix();

// The text before the suffix when the suffix ends the text (its first occurrence starts where a
// trailing one would); otherwise null.
NSmartPtr<NString> ZVTextBeforeTrailingSuffix(const NString* text, const NString* suffix);
