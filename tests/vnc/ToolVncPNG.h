// The remote screen as a PNG file for the zvtool VNC commands.
#pragma once

#include <cstdint>
#include <string>

#include "CvShared/core/NGeometry.h"
#include "session/RFBFramebuffer.h"

// The framebuffer as an 8-bit RGB PNG; 0 or -1.
int32_t zvtoolWritePNG(RFBFramebuffer* framebuffer, const std::string& path, NIntSize& size);
