#  include "control/DialogView.h"
