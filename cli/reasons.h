// Why a file failed and whether it was changed, in plain words for the error line.
#pragma once

#include <string>

#include "engine/batch.h"

// The system's one message, which stands in every error line.
inline constexpr const char* SYSTEM_ERROR_MESSAGE =
    "An Error has occurred while processing this file.";

// Must be called right after the failed pass, while the platform's last error still belongs to
// it. A pass that succeeded but gave no rate is looked at again to tell the cases apart.
std::string FailureReason(CMpegStream& stream, const BatchFileReport& file);

// "file unchanged" or "N GOP headers already rewritten".
std::string ChangeText(const BatchFileReport& file);

// The whole error line, without the program name.
std::string ErrorLine(CMpegStream& stream, const BatchFileReport& file);
