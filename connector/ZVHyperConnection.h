// The connectors read the cloud peer connection's mode and information dictionary from the racer.
#pragma once

#include "cloud/zurar/ZVHyperConnection.h"
