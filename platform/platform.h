// Everything the system sees of the platform.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include "platform/calls.h"
#include "platform/lists.h"
#include "platform/objects.h"

#endif
