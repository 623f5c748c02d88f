#pragma once

#include "anaf/httpclient.h"

// The HTTP client's stall limit for one test, back to the deployment's when it ends. Tests that
// want a transfer cut off pick a limit far below the emulator's delay (seconds against a minute),
// so that a loaded machine cannot blur the two.
class StallLimit
{
public:
    explicit StallLimit(int seconds) { HttpClient::SetStallSecondsForTesting(seconds); }
    ~StallLimit() { HttpClient::SetStallSecondsForTesting(0); }
    StallLimit(const StallLimit&) = delete;
    StallLimit& operator=(const StallLimit&) = delete;
};
