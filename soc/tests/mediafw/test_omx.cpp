#include "media_test.h"
