#include "app/form1.hpp"

void TForm1::Button1Click()
{
    ShowMessage("Not available in this build yet.");
}
