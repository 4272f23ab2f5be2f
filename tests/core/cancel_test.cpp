#include "core/cancel.h"
