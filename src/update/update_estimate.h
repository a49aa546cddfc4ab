#pragma once
// How long an update will take on the open port, said before it starts: a cost per full page for
// each class of port, and the time written as a person reads it.
#include <cstddef>
#include <optional>

#include "link/link.h"

namespace korvald {

// Seconds one full page (selected, 64 bytes loaded, programmed) takes on a port of this class;
// none where the update does not run (the parallel adapter, cdc_acm).
std::optional<double> pageSecondsOn(const PortTiming& timing);

// Seconds from the start of the programming to "OK": the pages, then the second "OK" stays.
// A page with fewer bytes goes faster, so this is an upper figure.
std::optional<double> updateSecondsOn(const PortTiming& timing, std::size_t pagePrograms);

} // namespace korvald
