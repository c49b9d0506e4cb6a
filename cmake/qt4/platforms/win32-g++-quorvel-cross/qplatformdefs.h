#include "../win32-g++/qplatformdefs.h"
