#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmere {

// The music folder as xdg-user-dirs names it: the last XDG_MUSIC_DIR line
// of user-dirs.dirs in either of its two forms, "$HOME/<path>" or an
// absolute "/<path>" (in double quotes, with backslash escapes). Nothing
// when no line names it in those forms.
std::optional<std::filesystem::path> music_folder_from_user_dirs(
    std::string_view text, const std::filesystem::path& home);

// The person's own "Lyrics" folder: inside the music folder that
// <config>/user-dirs.dirs names, else inside <home>/Music. xdg-user-dirs
// maps a folder it leaves unset to the home folder itself, which is no
// music folder: then <home>/Music/Lyrics too.
std::filesystem::path lyrics_folder_for(const std::filesystem::path& home,
                                        const std::filesystem::path& config);

}  // namespace quillmere
