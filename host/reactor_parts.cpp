#include "reactor_parts.h"

void Reactor::Arm(Timer *timer, Clock::time_point when) {
    timer->armed = true;
    timer->when = when;
}

void Reactor::Disarm(Timer *timer) { timer->armed = false; }
