#include "platform/Clock.h"
#include <string>
