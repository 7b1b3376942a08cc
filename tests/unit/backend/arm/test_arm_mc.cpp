#include "arm_test.h"
