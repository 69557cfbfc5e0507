// "Kro --> Raw": the accepted KRO image into one RAW file beside it.
#include "app/form1.hpp"

#include "kro/kro_convert.hpp"
#include "kro/raw_layout.hpp"

void TForm1::Button1Click()
{
    if (!AcceptedKroIsThere()) return;
    const TOperation conversion{"conversion", "The incomplete RAW file will be removed."};
    RunBusy(conversion, [this] {
        FOutFile = RawImageName(Edit1.get_text(), FHeader.Width, FHeader.Height);
        ConvertKroToRaw(FInFile, FOutFile, FHeader, {FInBuf.get(), BlockBufferSize}, {FOutBuf.get(), BlockBufferSize},
                        *this);
    });
}
