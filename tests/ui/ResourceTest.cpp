// The resources as built into Corvanta.exe, read back from the executable's bytes.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "resources/resource.h"

namespace ui {
namespace {

std::wstring Wide(const char* utf8) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  // The length -1 makes the API count the terminating zero too, so n is one more than the text
  // needs: "File" gives n = 5 and a string of 4.
  std::wstring wide(n - 1, L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], n);
  return wide;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(::towupper(c));
  return text;
}

// A name or ordinal field of a dialog template.
struct NameOrOrdinal {
  // Set when the field's first word is 0. That is also how an empty text is stored, so name is
  // then empty and ordinal 0.
  bool none = false;
  WORD ordinal = 0;  // when not 0, the field is this ordinal
  std::wstring name;
};

// One control of the dialog, its members in the order ParseDialog reads them from the template.
struct DialogItem {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  WORD id = 0;
  NameOrOrdinal windowClass;
  NameOrOrdinal text;
  WORD extraBytes = 0;
};

// The decoded header and its controls. When extended is true nothing else has been filled in;
// pointSize and font keep their defaults when the style lacks DS_SETFONT.
struct DialogTemplate {
  bool extended = false;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  NameOrOrdinal menu;
  NameOrOrdinal windowClass;
  std::wstring caption;
  WORD pointSize = 0;
  std::wstring font;
  std::vector<DialogItem> items;
};

// A forward cursor over little-endian template data that it does not own, so the bytes must
// outlive it. Reads are bounds-checked and a failed one is remembered by the cursor's position,
// which lets ParseDialog read field after field and ask Overran once.
class Reader {
 public:
  Reader(const BYTE* begin, DWORD size) : base(begin), end(begin + size), at(begin) {}
  template <typename T>
  T Take() {
    T value{};
    // A value that does not fit is returned as zero, yet the cursor still advances past the end;
    // that is what makes Overran true from then on. memcpy is used because the fields need not be
    // aligned for T.
    if (at + sizeof(T) <= end) std::memcpy(&value, at, sizeof(T));
    at += sizeof(T);
    return value;
  }
  std::wstring TakeString() {
    std::wstring text;
    while (at + 2 <= end) {
      wchar_t c = Take<WORD>();
      if (c == 0) break;
      text += c;
    }
    return text;
  }
  // The first word decides the form: 0 is an absent field, 0xFFFF announces an ordinal in the next
  // word, and anything else is already the first character of a string.
  NameOrOrdinal TakeNameOrOrdinal() {
    NameOrOrdinal field;
    WORD first = Take<WORD>();
    if (first == 0) {
      field.none = true;
    } else if (first == 0xFFFF) {
      field.ordinal = Take<WORD>();
    } else {
      // Steps back over the word just taken so that TakeString sees the whole name; without this
      // "STATIC" would come out as "TATIC".
      at -= 2;
      field.name = TakeString();
    }
    return field;
  }
  // Padding is counted from the start of the template, not from the memory address, since the copy
  // being read may begin anywhere. At offset 70 the cursor moves to 72; at 72 it stays.
  void AlignToDword() {
    while ((at - base) % 4 != 0) ++at;
  }
  bool Overran() const { return at > end; }

 private:
  const BYTE* base;
  const BYTE* end;
  const BYTE* at;
};

DialogTemplate ParseDialog(const BYTE* bytes, DWORD size) {
  DialogTemplate t;
  Reader r(bytes, size);
  // An extended template starts with the words 1 and 0xFFFF, where a standard one has its style.
  // Its layout differs, so parsing stops here and the caller must check extended before the other
  // fields.
  if (size >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF) {
    t.extended = true;
    return t;
  }
  t.style = r.Take<DWORD>();
  t.exStyle = r.Take<DWORD>();
  WORD count = r.Take<WORD>();
  t.x = r.Take<short>();
  t.y = r.Take<short>();
  t.cx = r.Take<short>();
  t.cy = r.Take<short>();
  t.menu = r.TakeNameOrOrdinal();
  t.windowClass = r.TakeNameOrOrdinal();
  t.caption = r.TakeString();
  // The point size and font name are present only with this style bit; reading them without it
  // would take the first control's data for a font.
  if (t.style & DS_SETFONT) {
    t.pointSize = r.Take<WORD>();
    t.font = r.TakeString();
  }
  // The control count comes from the data, so the loop also ends once a read has gone past the
  // end.
  for (WORD i = 0; i < count && !r.Overran(); ++i) {
    // Each control starts on a DWORD boundary, while the strings before it can end on any even
    // offset.
    r.AlignToDword();
    DialogItem item;
    item.style = r.Take<DWORD>();
    item.exStyle = r.Take<DWORD>();
    item.x = r.Take<short>();
    item.y = r.Take<short>();
    item.cx = r.Take<short>();
    item.cy = r.Take<short>();
    item.id = r.Take<WORD>();
    item.windowClass = r.TakeNameOrOrdinal();
    item.text = r.TakeNameOrOrdinal();
    // Only the length of the creation data is read, so stepping to the next control relies on it
    // being 0, as the dialog test expects.
    item.extraBytes = r.Take<WORD>();
    t.items.push_back(item);
  }
  EXPECT_FALSE(r.Overran()) << "the dialog template is cut short";
  return t;
}

// Opens the built executable as a data file for each test, so resources can be looked up without
// running its code. The tests get their data through Bytes, which needs the module that SetUp
// loads.
class ResourceTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    module = ::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << ::GetLastError();
  }
  void TearDown() override {
    // TearDown also runs after the assertion in SetUp has failed, when there is no module to free.
    if (module != nullptr) ::FreeLibrary(module);
    DialogTest::TearDown();
  }

  // The bytes of one resource in the neutral language; empty when there is none.
  std::string Bytes(LPCSTR type, LPCSTR name) {
    HRSRC found = ::FindResourceExA(module, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(module, found);
    const char* data = static_cast<const char*>(::LockResource(loaded));
    // The explicit size keeps zero bytes inside the data, and the copy stays valid after the
    // module is freed.
    return std::string(data, ::SizeofResource(module, found));
  }

  HMODULE module = nullptr;
};

// One row of the wanted layout. Rows are matched to controls by position, so their order must be
// that of the template.
struct ExpectedItem {
  WORD id;
  const char* windowClass;
  const char* text;  // null: the bitmap ordinal below
  WORD bitmap;
  short x, y, cx, cy;
  DWORD style;
};

TEST_F(ResourceTest, DialogTemplateAsBuilt) {
  std::string bytes = Bytes(RT_DIALOG, MAKEINTRESOURCEA(IDD_MAIN));
  ASSERT_FALSE(bytes.empty()) << "no neutral-language dialog " << IDD_MAIN;
  DialogTemplate t = ParseDialog(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());

  // This must come first and be fatal: for an extended template the parser leaves the remaining
  // fields at their defaults, and the checks below would only add noise.
  ASSERT_FALSE(t.extended) << "a standard DLGTEMPLATE is wanted, not DLGTEMPLATEEX";
  EXPECT_EQ(t.style, 0x90CA08CCu);
  EXPECT_EQ(t.exStyle, static_cast<DWORD>(WS_EX_TOPMOST));
  EXPECT_EQ(t.x, 0);
  EXPECT_EQ(t.y, 0);
  EXPECT_EQ(t.cx, 204);
  EXPECT_EQ(t.cy, 147);
  EXPECT_TRUE(t.menu.none);
  EXPECT_TRUE(t.windowClass.none);
  EXPECT_EQ(t.caption, Wide("Corvanta"));
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.font, L"Ms Shell Dlg");

  const ExpectedItem expected[] = {
      {0xFFFF, "STATIC", "© 2026 Pellaston Instruments", 0, 5, 135, 104, 9, 0x58020000},
      {0xFFFF, "STATIC", nullptr, IDB_BANNER, 2, 3, 200, 75, 0x5000000E},
      {IDC_CHOOSE, "BUTTON", "Chọn File", 0, 153, 93, 50, 14, 0x50010000},
      {0xFFFF, "STATIC", "File", 0, 5, 96, 12, 9, 0x50020000},
      {IDC_PATH, "EDIT", "", 0, 22, 92, 122, 14, 0x50810881},
      {IDC_WRITE, "BUTTON", "Ghi File", 0, 153, 114, 50, 14, 0x50010000},
      {IDC_PROGRESS, "msctls_progress32", "", 0, 21, 115, 122, 12, 0x58000000},
  };
  // Fatal on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(t.items.size(), std::size(expected));
  for (size_t i = 0; i < t.items.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    const DialogItem& item = t.items[i];
    const ExpectedItem& want = expected[i];
    EXPECT_EQ(item.id, want.id);
    // Class names are case-insensitive; the resource compiler stores them in capitals.
    EXPECT_EQ(Upper(item.windowClass.name), Upper(Wide(want.windowClass)));
    if (want.text != nullptr) {
      // An empty expected text passes as well: the edit control's field is a single 0 word, which
      // leaves ordinal 0 and an empty name.
      EXPECT_EQ(item.text.ordinal, 0);
      EXPECT_EQ(item.text.name, Wide(want.text));
    } else {
      EXPECT_EQ(item.text.ordinal, want.bitmap);
    }
    EXPECT_EQ(item.x, want.x);
    EXPECT_EQ(item.y, want.y);
    EXPECT_EQ(item.cx, want.cx);
    EXPECT_EQ(item.cy, want.cy);
    EXPECT_EQ(item.style, want.style) << std::hex << item.style;
    EXPECT_EQ(item.exStyle, 0u);
    EXPECT_EQ(item.extraBytes, 0);
  }
  // The button texts as they stand in the resource, whatever a code page does on screen.
  EXPECT_EQ(t.items[2].text.name, L"Ch\x1ECDn File");
  EXPECT_EQ(t.items[5].text.name, L"Ghi File");
}

TEST_F(ResourceTest, IconGroupHasEightSizesAt32Bits) {
  std::string group = Bytes(RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_MAIN));
  ASSERT_GE(group.size(), 6u) << "no neutral-language icon group " << IDI_MAIN;
  const BYTE* g = reinterpret_cast<const BYTE*>(group.data());
  WORD count = g[4] | (g[5] << 8);
  ASSERT_EQ(count, 8);
  // The group is a 6-byte header, whose last word is the count, followed by 14 bytes per image: 6
  // + 14 * 8 = 118 bytes. Checking this first keeps the entry reads below within the data.
  ASSERT_EQ(group.size(), 6u + 14u * count);
  const int sizes[] = {16, 24, 32, 48, 64, 72, 96, 128};
  for (int i = 0; i < count; ++i) {
    const BYTE* entry = g + 6 + 14 * i;
    SCOPED_TRACE("image " + std::to_string(i));
    EXPECT_EQ(entry[0], sizes[i]);
    EXPECT_EQ(entry[1], sizes[i]);
    EXPECT_EQ(entry[6] | (entry[7] << 8), 32) << "bits per pixel in the group";
    // The last word of an entry is the ordinal of the RT_ICON resource holding the image, so the
    // sizes are checked both in the directory and in the image it points to.
    WORD iconId = entry[12] | (entry[13] << 8);
    std::string image = Bytes(RT_ICON, MAKEINTRESOURCEA(iconId));
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    std::memcpy(&header, image.data(), sizeof header);
    EXPECT_EQ(header.biWidth, sizes[i]);
    // An icon's header counts the rows of both parts, so the 16-pixel image states a height of 32.
    EXPECT_EQ(header.biHeight, 2 * sizes[i]) << "colour and mask";
    EXPECT_EQ(header.biBitCount, 32);
  }
}

TEST_F(ResourceTest, BannerIs300By122At24Bits) {
  std::string bitmap = Bytes(RT_BITMAP, MAKEINTRESOURCEA(IDB_BANNER));
  ASSERT_GE(bitmap.size(), sizeof(BITMAPINFOHEADER)) << "no neutral-language bitmap " << IDB_BANNER;
  BITMAPINFOHEADER header;
  std::memcpy(&header, bitmap.data(), sizeof header);
  EXPECT_EQ(header.biWidth, 300);
  EXPECT_EQ(header.biHeight, 122) << "bottom-up";
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
  // Rows are padded to a multiple of 4 bytes. Here 300 * 3 = 900 needs no padding, so the resource
  // is 40 + 122 * 900 = 109840 bytes, with no palette and nothing after the pixels.
  EXPECT_EQ(bitmap.size(), sizeof header + 122u * ((300u * 3 + 3) & ~3u));
}

TEST_F(ResourceTest, ManifestAsksForCommonControls6OnX86) {
  std::string manifest = Bytes(MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(ID_APP_MANIFEST));
  ASSERT_FALSE(manifest.empty()) << "no neutral-language RT_MANIFEST 1";
  size_t dependency = manifest.find("name=\"Microsoft.Windows.Common-Controls\"");
  ASSERT_NE(dependency, std::string::npos) << manifest;
  // Cuts the text from the name attribute to the end of its element, so that a version or token
  // belonging to another element cannot satisfy the checks. The other attributes must therefore
  // follow the name.
  std::string identity = manifest.substr(dependency, manifest.find("/>", dependency) - dependency);
  EXPECT_NE(identity.find("version=\"6.0.0.0\""), std::string::npos) << identity;
  EXPECT_NE(identity.find("processorArchitecture=\"x86\""), std::string::npos) << identity;
  EXPECT_NE(identity.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos) << identity;
}

// Every resource of the executable is in the neutral language, and only there.
BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR out) {
  // The last parameter carries the address of the caller's vector; returning TRUE keeps the
  // enumeration going, so further languages are collected too.
  reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
  return TRUE;
}

TEST_F(ResourceTest, EveryResourceIsLanguageNeutral) {
  struct Named {
    LPCSTR type;
    int name;
  };
  const Named resources[] = {{RT_DIALOG, IDD_MAIN},
                             {RT_GROUP_ICON, IDI_MAIN},
                             {RT_BITMAP, IDB_BANNER},
                             {MAKEINTRESOURCEA(24), ID_APP_MANIFEST}};
  for (const Named& r : resources) {
    std::vector<WORD> languages;
    ::EnumResourceLanguagesA(module, r.type, MAKEINTRESOURCEA(r.name), CollectLanguage,
                             reinterpret_cast<LONG_PTR>(&languages));
    // Comparing the whole list catches both failures: a missing resource leaves it empty, and a
    // second language makes it longer.
    EXPECT_EQ(languages, std::vector<WORD>{MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)}) << r.name;
  }
}

}  // namespace
}  // namespace ui
