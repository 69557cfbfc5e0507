// "Kro --> Raw": the accepted KRO image into one file, saved as the
// conversion's "Save as" says, beside it or in the chosen output folder.
#include "app/form1.hpp"

#include "core/file_io.hpp"
#include "convert/convert_image.hpp"
#include "input_factory/open_image_source.hpp"
#include "kro/kro_convert.hpp"

#include <memory>


void TForm1::Button1Click()
{
    if (!AcceptedKroIsThere()) return;
    if (!OutputFolderReady(Edit1.get_text())) return;
    const TImageFormatChoice& format = FormatChosenIn(cbConvertAs);
    TImageOutputOptions options;
    options.Format = format.Format;
    options.Profile = FProfile;
    // RAW files keep three samples a pixel whatever the check says.
    options.Alpha = chkKeepAlpha.get_active() && format.Format != TImageFormat::Raw;
    const TOperation conversion{"conversion", "The incomplete " + std::string(format.Name) + " file will be removed."};
    RunBusy(conversion, [this, options] {
        RunAskingAboutEdited([&](std::optional<TEditedChoice> choice) { Convert(options, choice.has_value()); }, false,
                             "file", "files", "Conversion cancelled");
    });
}

void TForm1::Convert(TImageOutputOptions options, bool replaceChanged)
{
    options.ReplaceChanged = replaceChanged;
    if (FKind == "KRO") {
        FOutFile = ConvertedImageName(Edit1.get_text(), FHeader, options, FOutputFolder);
        ConvertKroImage(FInFile, FOutFile, options, FHeader, {FInBuf.get(), BlockBufferSize},
                        {FOutBuf.get(), BlockBufferSize}, *this);
    } else {
        const std::unique_ptr<TImageSource> source = OpenImageSource(FInFile, options.Alpha);
        FOutFile = ConvertedImageName(FInFile, source->Shape(), source->RowsInFile(), options, FOutputFolder);
        ConvertImage(*source, FOutFile, options, {FInBuf.get(), BlockBufferSize},
                     {FOutBuf.get(), BlockBufferSize}, *this);
    }
    TellWritten(FOutFile);
    OfferPage(FOutFile, options);
}
