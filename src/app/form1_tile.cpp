#include "app/form1.hpp"

void TForm1::BtnTileClick()
{
    ShowMessage("Not available in this build yet.");
}
