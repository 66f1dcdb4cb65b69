// The boxed values of the widgets' own properties: four margins, a boolean that never animates, and the
// page strip's three margins. Carried only; none interpolates.
#pragma once

#include <array>

#include "ngl/NGLValues.h"

// Four doubles; each user gives their order.
class NGLMarginValue : public NGLBoxedValue<NGLMarginValue, std::array<double, 4>> {
    N_CLASS_NAME(NGLMarginValue)
public:
    N_QUERY_INTERFACE(NObject)
};

class NGLBoolValue : public NGLBoxedValue<NGLBoolValue, bool> {
    N_CLASS_NAME(NGLBoolValue)
public:
    N_QUERY_INTERFACE(NObject)
};

struct NGLPageButtonsMargins {
    double outer = 0;
    double gap = 0;
    double bottom = 0;
};

class NGLPageButtonsMarginValue : public NGLBoxedValue<NGLPageButtonsMarginValue, NGLPageButtonsMargins> {
    N_CLASS_NAME(NGLPageButtonsMarginValue)
public:
    N_QUERY_INTERFACE(NObject)
};
