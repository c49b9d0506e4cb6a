#include "../linux-g++-32/qplatformdefs.h"
