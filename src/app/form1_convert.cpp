// "Kro --> Raw": the accepted KRO image into one RAW file beside it.
#include "app/form1.hpp"

#include "app/file_io.hpp"
#include "kro/kro_convert.hpp"
#include "kro/raw_layout.hpp"

static_assert(BlockBufferSize >= BlockBufferSize, "the window's buffers must hold a conversion block");

void TForm1::Button1Click()
{
    if (!FileExists(Edit1.get_text()) || !FHeaderOk) {
        ShowMessage("File not found or bad file!");
        return;
    }
    RunBusy([this] {
        FOutFile = RawImageName(Edit1.get_text(), FHeader.Width, FHeader.Height);
        ConvertKroToRaw(FInFile, FOutFile, FHeader, {FInBuf.get(), BlockBufferSize}, {FOutBuf.get(), BlockBufferSize},
                        *this);
    });
}
