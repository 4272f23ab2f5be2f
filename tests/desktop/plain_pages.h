#pragma once
// Plain pages for the main and pairing windows in the loop's tests: the element ids and command words
// the loop relies on, without the designed pages' weight.

#include "agent/desktop/hooks.h"

namespace halvo::desktop {

Pages plain_pages();

}  // namespace halvo::desktop
