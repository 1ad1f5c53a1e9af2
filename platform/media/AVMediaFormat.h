#pragma once

namespace phone {

// Media types of writer inputs.
inline constexpr const char* AVMediaTypeVideo = "vide";
inline constexpr const char* AVMediaTypeAudio = "soun";

// File types of the asset writer. Only MPEG-4 is written.
inline constexpr const char* AVFileTypeMPEG4 = "public.mpeg-4";
inline constexpr const char* AVFileTypeQuickTimeMovie = "com.apple.quicktime-movie";

}  // namespace phone
