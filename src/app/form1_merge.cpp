#include "app/form1.hpp"

void TForm1::BtnMergeClick()
{
    ShowMessage("Not available in this build yet.");
}
