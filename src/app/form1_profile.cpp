// "Colour profile" (full layout): the ICC profile the conversion's, the
// tiling's (Photoshop tiles) and the merge's outputs embed.
#include "app/form1.hpp"

#include "core/errors.hpp"
#include "core/file_io.hpp"

namespace {

// cbProfile's fixed entries' ids; a chosen file's id is its path, which
// none of these can be.
const char* const FromInputId = "\n input";
const char* const NoneId = "\n none";
const char* const OtherFileId = "\n file";

// A path without a slash comes back whole; "/a/b.icc" gives "b.icc".
std::string LastPartOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The two fixed ids are ruled out first, so what remains is a profile's name or a file's path. For
// a name the tooltip shows the path it resolves to; a path resolves to nothing and is shown
// itself.
std::string ProfileTooltip(const std::string& id)
{
    if (id == FromInputId) return "Colour profile: the input's own, if it has one (RAW files carry none)";
    if (id == NoneId) return "Colour profile: none is embedded";
    const std::string named = NamedIccProfilePath(id);
    return "Colour profile embedded in TIFF, Photoshop and pyramid tiles (the pixels are not converted): " +
           (named.empty() ? id : named);
}

} // namespace

void TForm1::BuildProfileChoice()
{
    lblProfile.set_text("Colour profile:");
    FClient.put(lblProfile, 20, 386);
    cbProfile.set_size_request(199, 21);
    KeepChoiceTextShort(cbProfile, 24);
    FClient.put(cbProfile, 120, 382);
    ProfileDialog.Title = "Choose a colour profile";
    ProfileDialog.Filters = {{"ICC profiles", {"*.icc", "*.icm", "*.ICC", "*.ICM"}}, {"All files", {"*"}}};
    ProfileDialog.AddToRecent = false;
    ShowProfileChoice();
    cbProfile.signal_changed().connect([this] { cbProfileChange(); });
}

// Rebuilds the box from FProfileId and FProfileFile alone, which lets cbProfileChange use it both
// to show a new choice and to put the old one back.
void TForm1::ShowProfileChoice()
{
    // Emptying the box and setting its active entry emit its changed signal; the flag makes
    // cbProfileChange ignore those.
    FShowingProfile = true;
    cbProfile.remove_all();
    cbProfile.append(FromInputId, "From the input");
    cbProfile.append(NoneId, "None");
    cbProfile.append("srgb", "sRGB");
    cbProfile.append("adobe-rgb", "Adobe RGB (1998)");
    cbProfile.append("prophoto", "ProPhoto RGB");
    // One file is offered at a time, the last one accepted. It stays listed while a named profile
    // is chosen, so the user can return to it.
    if (!FProfileFile.empty()) cbProfile.append(FProfileFile, LastPartOf(FProfileFile));
    cbProfile.append(OtherFileId, "File...");
    cbProfile.set_active_id(FProfileId);
    cbProfile.set_tooltip_text(ProfileTooltip(FProfileId));
    FShowingProfile = false;
}

void TForm1::cbProfileChange()
{
    if (FShowingProfile) return;
    std::string id = cbProfile.get_active_id();
    if (id == OtherFileId) {
        if (ProfileDialog.InitialDir.empty()) ProfileDialog.InitialDir = OpenDialog1.InitialDir;
        if (!ProfileDialog.Execute(*this)) {
            // "File..." is the active entry by now; rebuilding selects the earlier choice again.
            ShowProfileChoice();
            return;
        }
        id = ProfileDialog.FileName();
        ProfileDialog.InitialDir = FolderOf(id);
    }
    if (id == FromInputId || id == NoneId) {
        FProfile = {nullptr, id == FromInputId};
        FProfileId = id;
    } else {
        // A profile that is missing or no ICC profile leaves the choice as
        // it was.
        try {
            FProfile = {ReadNamedOrFileIccProfile(id), false};
            FProfileId = id;
            // Only a path is remembered as the file entry. Choosing "srgb" leaves the earlier file
            // listed.
            if (NamedIccProfilePath(id).empty()) FProfileFile = id;
        } catch (const TOperationError& error) {
            SetStatus("Colour profile refused");
            ShowMessage(error.what());
        }
    }
    ShowProfileChoice();
}
