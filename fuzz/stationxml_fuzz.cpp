// stationxml_fuzz.cpp - fuzz target of the response library's StationXML reader: arbitrary bytes
// as a document, read for all channels or for one, each epoch read then calibrated and evaluated;
// read again with the faults of single channels kept aside, and in blocks.
#include "fuzzkit.h"
#include "response_checks.h"

FUZZKIT_INITIALIZE_WITH_SETUP

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzcheck::read_one(data, size, true);
    return 0;
}
