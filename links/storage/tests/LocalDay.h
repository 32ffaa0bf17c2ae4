// A calendar day for the layout tests, as the injected clock hands it to the folder link.
#pragma once

#include "platform/core/Time.h"

inline kf::core::LocalTime day(int year, int month, int dayOfMonth, int dayOfWeek)
{
    kf::core::LocalTime t;
    t.year = year;
    t.month = month;
    t.day = dayOfMonth;
    t.dayOfWeek = dayOfWeek;
    return t;
}
