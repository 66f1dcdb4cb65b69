// Which URLs may carry the gateway's secrets: https anywhere, http only to this machine.
#pragma once

#include "CvShared/NURL.h"

bool zvgsAllowsScheme(const NURL* url);
