// The numeric fields: the key filter while typing and the normalisation
// when the focus leaves a field.
#include "gui_harness.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

namespace {

constexpr guint NumLock = GDK_MOD2_MASK;

class NumericFields : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form().Button3.clicked();
        PumpUntil([&] { return Form().ClientHeight() == 440; });
    }
    TForm1& Form() { return FFixture.Form(); }

    // Types into `field` starting from `text` with the caret at the end.
    void Start(Gtk::Entry& field, const std::string& text)
    {
        field.grab_focus();
        field.set_text(text);
        field.set_position(-1);
        Pump();
    }

    TFormFixture FFixture;
};

} // namespace

TEST_F(NumericFields, DigitsPassOtherKeysAreIgnored)
{
    for (Gtk::Entry* field : {&Form().edtTX, &Form().edtTY, &Form().edtAX, &Form().edtAY}) {
        Start(*field, "");
        for (guint key : {GDK_KEY_1, GDK_KEY_a, GDK_KEY_minus, GDK_KEY_space, GDK_KEY_Up, GDK_KEY_Down,
                          GDK_KEY_Insert, GDK_KEY_Return, GDK_KEY_Escape, GDK_KEY_3})
            SendKey(Form(), key);
        SendKey(Form(), GDK_KEY_KP_2, NumLock);  // keypad digits with Num Lock on
        SendKey(Form(), GDK_KEY_KP_Insert);      // keypad 0 with Num Lock off is Insert
        EXPECT_EQ(field->get_text(), "132");
        EXPECT_EQ(Form().get_focus(), field) << "Enter or Escape moved the focus";
    }
}

TEST_F(NumericFields, ShortcutsAreIgnoredButShiftDigitPasses)
{
    Gtk::Entry& field = Form().edtTX;
    Start(field, "12");
    field.select_region(0, -1);
    SendKey(Form(), GDK_KEY_a, GDK_CONTROL_MASK);  // select all: ignored
    SendKey(Form(), GDK_KEY_v, GDK_CONTROL_MASK);  // paste: ignored
    EXPECT_EQ(field.get_text(), "12");
    Start(field, "12");
    // Shift+1 is the key 1: it passes and inserts what the layout gives.
    SendKey(Form(), GDK_KEY_exclam, GDK_SHIFT_MASK, GDK_KEY_1);
    EXPECT_EQ(field.get_text(), "12!");
    SendFocusOut(field);
    EXPECT_EQ(field.get_text(), "0");
}

TEST_F(NumericFields, FiveCharactersAtMostUnlessSomethingIsSelected)
{
    Gtk::Entry& field = Form().edtTY;
    Start(field, "12345");
    SendKey(Form(), GDK_KEY_6);
    SendKey(Form(), GDK_KEY_KP_7, NumLock);
    EXPECT_EQ(field.get_text(), "12345");

    // Editing keys still work on five characters.
    SendKey(Form(), GDK_KEY_Home);
    SendKey(Form(), GDK_KEY_Delete);
    EXPECT_EQ(field.get_text(), "2345");
    SendKey(Form(), GDK_KEY_9);
    EXPECT_EQ(field.get_text(), "92345");
    SendKey(Form(), GDK_KEY_End);
    SendKey(Form(), GDK_KEY_BackSpace);
    EXPECT_EQ(field.get_text(), "9234");
    SendKey(Form(), GDK_KEY_8);
    SendKey(Form(), GDK_KEY_Left);
    SendKey(Form(), GDK_KEY_Left);
    SendKey(Form(), GDK_KEY_Right);
    SendKey(Form(), GDK_KEY_BackSpace);
    EXPECT_EQ(field.get_text(), "9238");

    // With one character selected a digit replaces it.
    Start(field, "12345");
    field.select_region(1, 2);
    SendKey(Form(), GDK_KEY_0);
    EXPECT_EQ(field.get_text(), "10345");

    // Tab still leaves a full field.
    Start(field, "12345");
    SendKey(Form(), GDK_KEY_Tab);
    EXPECT_NE(Form().get_focus(), &field);
}

TEST_F(NumericFields, LeavingAFieldNormalisesItsText)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "0"},          {"007", "7"},        {" 42", "42"},   {"12 ", "0"},
        {"$1F", "31"},      {"-3", "-3"},        {"2147483647", "2147483647"},
        {"2147483648", "0"}, {"12345", "12345"}, {"abc", "0"},
    };
    for (Gtk::Entry* field : {&Form().edtTX, &Form().edtAY}) {
        for (const auto& [typed, shown] : cases) {
            Start(*field, typed);
            Form().Edit1.grab_focus();  // a real focus change
            Pump();
            EXPECT_EQ(field->get_text(), shown) << "typed \"" << typed << "\"";
        }
    }
}
