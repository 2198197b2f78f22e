// Why a file failed and whether it was changed, as the command line's error lines give it.
#pragma once

#include <string>

#include "engine/failure_reason.h"

// The error line of a file on stderr: "sabrel-cli: NAME: REASON; CHANGE", or without the change
// where there is none to tell (show and list never write).
void ErrorLine(const std::string& name, const std::string& reason, const std::string& change = "");
