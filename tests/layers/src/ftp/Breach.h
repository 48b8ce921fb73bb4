#include "platform/Clock.h"
#include "platform/TemporaryName.h"
#include "transfer/Progress.h"
