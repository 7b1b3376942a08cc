#include "wlanfw_fixture.h"
