// Code-page identifiers compiled into the driver: IANA numbers (and private
// numbers from 2000000000 up) to ICU converter names, the older numbering
// and Windows code pages to IANA numbers, and the application code page of
// a connection string.
#include "tdscodepage.h"

#include <stdlib.h>
#include <string.h>

#include "tdsini.h"

namespace tdsw {

// Sorted by number; no row for a converter the driver never opens by number.
const CodePageNameRow IANAtoICUTable[] = {
    {3, "ANSI_X3.4-1968"},
    {4, "ISO_8859-1:1987"},
    {5, "ISO_8859-2:1987"},
    {6, "ISO_8859-3:1988"},
    {7, "ISO_8859-4:1988"},
    {8, "ISO_8859-5:1988"},
    {9, "ISO_8859-6:1987"},
    {10, "ISO_8859-7:1987"},
    {11, "ISO_8859-8:1988"},
    {12, "ISO_8859-9"},
    {13, "ISO-8859-10"},
    {14, "ISO_6937-2-add"},
    {15, "JIS_X0201"},
    {16, "JIS_Encoding"},
    {17, "ibm-942_P120-2000"},
    {18, "Extended_UNIX_Code_Packed_Format_for_Japanese"},
    {19, "Extended_UNIX_Code_Fixed_Width_for_Japanese"},
    {20, "BS_4730"},
    {21, "SEN_850200_C"},
    {22, "IT"},
    {23, "ES"},
    {24, "DIN_66003"},
    {25, "NS_4551-1"},
    {26, "NF_Z_62-010"},
    {27, "ISO-10646-UTF-1"},
    {28, "ISO_646.basic:1983"},
    {29, "INVARIANT"},
    {30, "ISO_646.irv:1983"},
    {31, "NATS-SEFI"},
    {32, "NATS-SEFI-ADD"},
    {33, "NATS-DANO"},
    {34, "NATS-DANO-ADD"},
    {35, "SEN_850200_B"},
    {36, "ibm-1363_P11B-2000"},
    {37, "ISO-2022-KR"},
    {38, "EUC-KR"},
    {39, "ISO-2022-JP"},
    {40, "ISO-2022-JP-2"},
    {41, "JIS_C6220-1969-jp"},
    {42, "JIS_C6220-1969-ro"},
    {43, "PT"},
    {44, "greek7-old"},
    {45, "latin-greek"},
    {46, "NF_Z_62-010_(1973)"},
    {47, "Latin-greek-1"},
    {48, "ISO_5427"},
    {49, "JIS_C6226-1978"},
    {50, "BS_viewdata"},
    {51, "INIS"},
    {52, "INIS-8"},
    {53, "INIS-cyrillic"},
    {54, "ISO_5427:1981"},
    {55, "ISO_5428:1980"},
    {56, "GB_1988-80"},
    {57, "GB_2312-80"},
    {58, "NS_4551-2"},
    {59, "videotex-suppl"},
    {60, "PT2"},
    {61, "ES2"},
    {62, "MSZ_7795.3"},
    {63, "JIS_C6226-1983"},
    {64, "greek7"},
    {65, "ASMO_449"},
    {66, "iso-ir-90"},
    {67, "JIS_C6229-1984-a"},
    {68, "JIS_C6229-1984-b"},
    {69, "JIS_C6229-1984-b-add"},
    {70, "JIS_C6229-1984-hand"},
    {71, "JIS_C6229-1984-hand-add"},
    {72, "JIS_C6229-1984-kana"},
    {73, "ISO_2033-1983"},
    {74, "ANSI_X3.110-1983"},
    {75, "T.61-7bit"},
    {76, "T.61-8bit"},
    {77, "ECMA-cyrillic"},
    {78, "CSA_Z243.4-1985-1"},
    {79, "CSA_Z243.4-1985-2"},
    {80, "CSA_Z243.4-1985-gr"},
    {81, "ISO_8859-6-E"},
    {82, "ISO_8859-6-I"},
    {83, "T.101-G2"},
    {84, "ISO_8859-8-E"},
    {85, "ISO_8859-8-I"},
    {86, "CSN_369103"},
    {87, "JUS_I.B1.002"},
    {88, "IEC_P27-1"},
    {89, "JUS_I.B1.003-serb"},
    {90, "JUS_I.B1.003-mac"},
    {91, "greek-ccitt"},
    {92, "NC_NC00-10:81"},
    {93, "ISO_6937-2-25"},
    {94, "GOST_19768-74"},
    {95, "ISO_8859-supp"},
    {96, "ISO_10367-box"},
    {97, "latin-lap"},
    {98, "JIS_X0212-1990"},
    {99, "DS_2089"},
    {100, "us-dk"},
    {101, "dk-us"},
    {102, "KSC5636"},
    {103, "UNICODE-1-1-UTF-7"},
    {104, "ISO-2022-CN"},
    {105, "ISO-2022-CN-EXT"},
    {106, "UTF-8"},
    {109, "ISO-8859-13"},
    {110, "ISO-8859-14"},
    {111, "ISO-8859-15"},
    {112, "ISO-8859-16"},
    {113, "GBK"},
    {114, "GB18030"},
    {1000, "ISO-10646-UCS-2"},
    {1001, "ISO-10646-UCS-4"},
    {1002, "ISO-10646-UCS-Basic"},
    {1003, "ISO-10646-Unicode-Latin1"},
    {1004, "ISO-10646-J-1"},
    {1005, "ISO-Unicode-IBM-1261"},
    {1006, "ISO-Unicode-IBM-1268"},
    {1007, "ISO-Unicode-IBM-1276"},
    {1008, "ISO-Unicode-IBM-1264"},
    {1009, "ISO-Unicode-IBM-1265"},
    {1010, "UNICODE-1-1"},
    {1011, "SCSU"},
    {1012, "UTF-7"},
    {1013, "UTF-16BE"},
    {1014, "UTF-16LE"},
    {1015, "UTF-16LE"},
    {1016, "CESU-8"},
    {1017, "UTF-32"},
    {1018, "UTF-32BE"},
    {1019, "UTF-32LE"},
    {1020, "BOCU-1"},
    {2000, "ISO-8859-1-Windows-3.0-Latin-1"},
    {2001, "ISO-8859-1-Windows-3.1-Latin-1"},
    {2002, "ISO-8859-2-Windows-Latin-2"},
    {2003, "ISO-8859-9-Windows-Latin-5"},
    {2004, "hp-roman8"},
    {2005, "Adobe-Standard-Encoding"},
    {2006, "Ventura-US"},
    {2007, "Ventura-International"},
    {2008, "DEC-MCS"},
    {2009, "IBM850"},
    {2010, "IBM852"},
    {2011, "IBM437"},
    {2012, "PC8-Danish-Norwegian"},
    {2013, "IBM862"},
    {2014, "PC8-Turkish"},
    {2015, "IBM-Symbols"},
    {2016, "cp838"},
    {2017, "HP-Legal"},
    {2018, "HP-Pi-font"},
    {2019, "HP-Math8"},
    {2020, "Adobe-Symbol-Encoding"},
    {2021, "HP-DeskTop"},
    {2022, "Ventura-Math"},
    {2023, "Microsoft-Publishing"},
    {2024, "ibm-943_P15A-2003"},
    {2025, "GB2312"},
    {2026, "Big5"},
    {2027, "macintosh"},
    {2028, "IBM037"},
    {2029, "IBM038"},
    {2030, "IBM273"},
    {2031, "IBM274"},
    {2032, "IBM275"},
    {2033, "IBM277"},
    {2034, "IBM278"},
    {2035, "IBM280"},
    {2036, "IBM281"},
    {2037, "IBM284"},
    {2038, "IBM285"},
    {2039, "IBM290"},
    {2040, "IBM297"},
    {2041, "IBM420"},
    {2042, "IBM423"},
    {2043, "IBM424"},
    {2044, "IBM500"},
    {2045, "IBM851"},
    {2046, "IBM855"},
    {2047, "IBM857"},
    {2048, "IBM860"},
    {2049, "IBM861"},
    {2050, "IBM863"},
    {2051, "IBM864"},
    {2052, "IBM865"},
    {2053, "IBM868"},
    {2054, "IBM869"},
    {2055, "IBM870"},
    {2056, "IBM871"},
    {2057, "IBM880"},
    {2058, "IBM891"},
    {2059, "IBM903"},
    {2060, "IBM904"},
    {2061, "IBM905"},
    {2062, "IBM918"},
    {2063, "IBM1026"},
    {2064, "EBCDIC-AT-DE"},
    {2065, "EBCDIC-AT-DE-A"},
    {2066, "EBCDIC-CA-FR"},
    {2067, "EBCDIC-DK-NO"},
    {2068, "EBCDIC-DK-NO-A"},
    {2069, "EBCDIC-FI-SE"},
    {2070, "EBCDIC-FI-SE-A"},
    {2071, "EBCDIC-FR"},
    {2072, "EBCDIC-IT"},
    {2073, "EBCDIC-PT"},
    {2074, "EBCDIC-ES"},
    {2075, "EBCDIC-ES-A"},
    {2076, "EBCDIC-ES-S"},
    {2077, "EBCDIC-UK"},
    {2078, "EBCDIC-US"},
    {2079, "UNKNOWN-8BIT"},
    {2080, "MNEMONIC"},
    {2081, "MNEM"},
    {2082, "VISCII"},
    {2083, "VIQR"},
    {2084, "KOI8-R"},
    {2085, "HZ-GB-2312"},
    {2086, "IBM866"},
    {2087, "IBM775"},
    {2088, "KOI8-U"},
    {2089, "IBM00858"},
    {2090, "IBM00924"},
    {2091, "cpibm1140"},
    {2092, "cpibm1141"},
    {2093, "cpibm1142"},
    {2094, "cpibm1143"},
    {2095, "cpibm1144"},
    {2096, "cpibm1145"},
    {2097, "cpibm1146"},
    {2098, "cpibm1147"},
    {2099, "cpibm1148"},
    {2100, "cpibm1149"},
    {2101, "Big5-HKSCS"},
    {2102, "IBM1047"},
    {2103, "PTCP154"},
    {2250, "windows-1250"},
    {2251, "windows-1251"},
    {2252, "windows-1252"},
    {2253, "windows-1253"},
    {2254, "windows-1254"},
    {2255, "windows-1255"},
    {2256, "windows-1256"},
    {2257, "windows-1257"},
    {2258, "windows-1258"},
    {2259, "TIS620"},
    {4971, "ibm-4971"},
    // Private identifiers: converters without a MIBenum.
    {2000000000, nullptr},
    {2000000001, "UNICONV_CID_DECKANJI"},
    {2000000002, "UNICONV_CID_EUCGB"},
    {2000000003, "UNICONV_CID_MACCYR"},
    {2000000004, "UNICONV_CID_MACEE"},
    {2000000005, "UNICONV_CID_MACGRK"},
    {2000000006, "UNICONV_CID_MACTURK"},
    {2000000007, "UNICONV_CID_GREEK8"},
    {2000000008, "UNICONV_CID_TURKISH8"},
    {2000000009, "UNICONV_CID_EUCKSC"},
    {2000000010, "UNICONV_CID_MACTHAI"},
    {2000000011, "UNICONV_CID_ROMAN9"},
    {2000000012, "UNICONV_CID_MACEURO"},
    {2000000036, "windows-949"},
    {2000000038, "windows-874-2000"},
    {2000000300, "ibm-16684"},
    {2000000737, "UNICONV_CID_CP737"},
    {2000000775, "UNICONV_CID_CP775"},
    {2000000833, "ibm-933_P110-1995"},
    {2000000834, "ibm-834"},
    {2000000835, "ibm-835"},
    {2000000836, "ibm-935"},
    {2000000837, "UNICONV_CID_CP837"},
    {2000000856, "ibm-856"},
    {2000000858, "ibm-858"},
    {2000000862, "ibm-862"},
    {2000000866, "ibm-866"},
    {2000000874, "ibm-1161_P100-1999"},
    {2000000875, "ibm-875"},
    {2000000930, "ibm-930"},
    {2000000931, "ibm-939"},
    {2000000932, "ibm-942_P120-2000"},
    {2000000933, "ibm-933"},
    {2000000935, "ibm-935"},
    {2000000937, "ibm-937"},
    {2000000938, "ibm-937"},
    {2000000939, "ibm-939"},
    {2000000943, "ibm-943_P14A-2000"},
    {2000000950, "ibm-1370_P100-1999"},
    {2000000954, "UNICONV_CID_CP954"},
    {2000001027, "ibm-5123"},
    {2000001159, "ibm-1159"},
    {2000001250, "ibm-1250_P100-1995"},
    {2000001386, "ibm-1386"},
    {2000001399, "ibm-1399"},
    {2000002024, "windows-932-2000"},
    {2000004396, "ibm-930"},
    {2000005026, "ibm-1390"},
    {2000005027, "ibm-1390"},
    {2000005035, "ibm-939"},
    {2000005036, "ibm-939"},
    {2000005037, "solaris-eucJP-2_7"},
    {2000005038, "solaris-eucJP-2_8"},
    {2000005039, "td_ebcdic"},
    {2000005040, "td_ebcdic037_0e"},
    {2000005041, "td_ebcdic273_0e"},
    {2000005042, "td_ebcdic277_0e"},
    {2000005043, "td_hangulebcdic933_1ii"},
    {2000005044, "td_hangulksc5601_2r4"},
    {2000005045, "td_kanjiebcdic5026_0i"},
    {2000005046, "td_kanjiebcdic5035_0i"},
    {2000005047, "td_kanjieuc_0u"},
    {2000005048, "td_kanjisjis_0s"},
    {2000005049, "td_katakanaebcdic"},
    {2000005050, "td_latin1252_0a"},
    {2000005051, "td_latin1_0a"},
    {2000005052, "td_latin9_0a"},
    {2000005053, "td_schebcdic935_2ij"},
    {2000005054, "td_schgb2312_1t0"},
    {2000005055, "td_tchbig5_1r0"},
    {2000005056, "td_tchebcdic937_3ib"},
    {2000010001, "mysql_armscii8"},
    {2000010002, "mysql_big5"},
    {2000010003, "mysql_cp850"},
    {2000010004, "mysql_cp852"},
    {2000010005, "mysql_cp866"},
    {2000010006, "mysql_cp932"},
    {2000010007, "mysql_cp1250"},
    {2000010008, "mysql_cp1251"},
    {2000010009, "mysql_cp1256"},
    {2000010010, "mysql_cp1257"},
    {2000010011, "mysql_dec8"},
    {2000010012, "mysql_eucjpms"},
    {2000010013, "mysql_euckr"},
    {2000010014, "mysql_gb2312"},
    {2000010015, "mysql_gbk"},
    {2000010016, "mysql_geostd8"},
    {2000010017, "mysql_greek"},
    {2000010018, "mysql_hebrew"},
    {2000010019, "mysql_hp8"},
    {2000010020, "mysql_keybcs2"},
    {2000010021, "mysql_koi8r"},
    {2000010022, "mysql_koi8u"},
    {2000010023, "mysql_latin1"},
    {2000010024, "mysql_latin2"},
    {2000010025, "mysql_latin5"},
    {2000010026, "mysql_latin7"},
    {2000010027, "mysql_macce"},
    {2000010028, "mysql_macroman"},
    {2000010029, "mysql_sjis"},
    {2000010030, "mysql_swe7"},
    {2000010031, "mysql_tis620"},
    {2000010032, "mysql_ujis"},
};
const int32_t IANAtoICUTableRows = static_cast<int32_t>(sizeof IANAtoICUTable / sizeof IANAtoICUTable[0]);

// Keys must stay in ascending order, because findRow halves the range. Several keys may share a
// result (7 and 954 both give 18), so the table cannot be read backwards. The row for -1 is
// reached only by a direct call of ucnvUnilibToIANA: number() never returns -1 from configured
// text.
const CodePageNumberRow UnilibToIANATable[] = {
    {-1, 1015}, {0, 3}, {1, 4}, {2, 2009}, {3, 2011}, {4, 2004}, {5, 2027}, {6, 17}, {7, 18}, {9, 2025},
    {11, 2024}, {12, 5}, {13, 8}, {14, 9}, {15, 10}, {16, 11}, {17, 12}, {18, 13}, {19, 6}, {20, 7},
    {21, 111}, {32, 2084}, {33, 2259}, {34, 2026}, {37, 2028}, {42, 109}, {43, 110}, {273, 2030}, {277, 2033},
    {278, 2034}, {284, 2037}, {285, 2038}, {290, 2039}, {297, 2040}, {420, 2041}, {424, 2043}, {500, 2044},
    {852, 2010}, {855, 2046}, {857, 2047}, {860, 2048}, {861, 2049}, {863, 2050}, {864, 2051}, {865, 2052},
    {869, 2054}, {870, 2055}, {871, 2056}, {874, 111}, {921, 109}, {923, 111}, {932, 17}, {936, 113},
    {949, 36}, {950, 2026}, {954, 18}, {1006, 2053}, {1026, 2063}, {1047, 2102}, {1140, 2091}, {1141, 2092},
    {1142, 2093}, {1143, 2094}, {1144, 2095}, {1145, 2096}, {1146, 2097}, {1147, 2098}, {1148, 2099},
    {1149, 2100}, {1250, 2250}, {1251, 2251}, {1252, 2252}, {1253, 2253}, {1254, 2254}, {1255, 2255},
    {1256, 2256}, {1257, 2257}, {1258, 2258},
};
const int32_t UnilibToIANATableRows = static_cast<int32_t>(sizeof UnilibToIANATable / sizeof UnilibToIANATable[0]);

// Ascending by key as well. The same number can mean another converter here than in the older
// numbering: 932 gives 2024 here but 17 there, and 874 gives 2000000038 here but 111 there. A
// caller must therefore know which numbering its value comes from before it picks a lookup.
const CodePageNumberRow WindowsToIANATable[] = {
    {37, 2028}, {437, 2011}, {500, 2044}, {708, 9}, {710, 9}, {775, 2087}, {850, 2009}, {852, 2010},
    {855, 2046}, {857, 2047}, {858, 2089}, {860, 2048}, {861, 2049}, {862, 2013}, {863, 2050}, {864, 2051},
    {865, 2052}, {866, 2086}, {869, 2054}, {870, 2055}, {874, 2000000038}, {932, 2024}, {936, 113}, {949, 36},
    {950, 2026}, {1026, 2063}, {1047, 2102}, {1140, 2091}, {1141, 2092}, {1142, 2093}, {1143, 2094},
    {1144, 2095}, {1145, 2096}, {1146, 2097}, {1147, 2098}, {1148, 2099}, {1149, 2100}, {1200, 1014},
    {1201, 1013}, {1250, 2250}, {1251, 2251}, {1252, 2252}, {1253, 2253}, {1254, 2254}, {1255, 2255},
    {1256, 2256}, {1257, 2257}, {1258, 2258}, {1361, 36}, {20127, 3}, {20936, 2025}, {28591, 4}, {28592, 5},
    {28593, 6}, {28594, 7}, {28595, 8}, {28596, 9}, {28597, 10}, {28598, 11}, {28599, 12}, {28605, 111},
    {38598, 11}, {50220, 39}, {50221, 40}, {50225, 37}, {50227, 104}, {50229, 105}, {51932, 18},
    {51936, 2025}, {51949, 38}, {54936, 114}, {65000, 1012}, {65001, 106},
};
const int32_t WindowsToIANATableRows = static_cast<int32_t>(sizeof WindowsToIANATable / sizeof WindowsToIANATable[0]);

// Adding or removing a row in one of the three tables stops the build until its count here is
// changed too. The checks cover the number of rows only; the sort order is not tested.
static_assert(sizeof IANAtoICUTable / sizeof IANAtoICUTable[0] == 349, "name table rows");
static_assert(sizeof UnilibToIANATable / sizeof UnilibToIANATable[0] == 78, "older numbering rows");
static_assert(sizeof WindowsToIANATable / sizeof WindowsToIANATable[0] == 73, "Windows rows");

namespace {
// Binary search over any row type with a key member; the table must be sorted ascending, without
// duplicate keys if the match is to be predictable. Looking up 65001 in the 73 Windows rows probes
// indexes 36, 54, 63, 68, 70, 71 and 72, and the last one matches.
template <typename Row>
const Row* findRow(int32_t key, const Row* table, int32_t rows) {
  // Both bounds are inclusive. With 0 rows high starts at -1, so the loop does not run and the
  // result is null.
  int32_t low = 0, high = rows - 1;
  while (low <= high) {
    int32_t middle = low + (high - low) / 2;
    if (table[middle].key == key) return &table[middle];
    if (key < table[middle].key)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return nullptr;
}

// Folds the letters A to Z only, whatever the locale, which is enough for the ASCII key names
// compared below.
uint16_t lower(uint16_t u) { return u >= 'A' && u <= 'Z' ? static_cast<uint16_t>(u + 32) : u; }
bool blank(uint16_t u) { return u == ' ' || u == '\t' || u == '\r' || u == '\n'; }

// One key=value item of a connection string, blanks and braces taken off.
struct Item {
  // Both pointers lead into the caller's connection string and have no terminator, so they go with
  // their lengths and are good only while that string lives.
  const uint16_t* key;
  size_t keyLength;
  const uint16_t* value;
  size_t valueLength;
};

bool keyIs(const Item& item, const char* name) {
  size_t n = strlen(name);
  // The length test comes first because the key is not terminated; it also keeps a longer key that
  // merely begins with name from matching.
  if (item.keyLength != n) return false;
  for (size_t i = 0; i < n; i++)
    if (lower(item.key[i]) != lower(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Walks the items in order; a value in braces may hold ';'. Returns false
// at the end.
bool nextItem(const uint16_t*& p, const uint16_t* end, Item* item) {
  // The position p is the caller's own variable, moved past each item read, so repeated calls walk
  // the string. The loop goes round again only for a piece without '=', which is passed over: in
  // "a;b=c" the first item returned is b.
  while (p < end) {
    const uint16_t* start = p;
    const uint16_t* eq = nullptr;
    while (p < end && *p != ';' && *p != '=') p++;
    if (p < end && *p == '=') eq = p++;
    const uint16_t* vstart = p;
    while (vstart < end && blank(*vstart)) vstart++;
    const uint16_t* vend;
    // Braces count only when '{' is the first character after the blanks; elsewhere in a value it
    // is ordinary text and the next ';' ends the value.
    if (eq && vstart < end && *vstart == '{') {
      const uint16_t* close = vstart + 1;
      while (close < end && *close != '}') close++;
      // The value ends at the first '}', and whatever stands between it and the next ';' is
      // dropped: "DSN={a;b} x;ACP=3" gives DSN the value a;b and then goes on to ACP. Without a
      // closing brace the value takes the whole rest of the string.
      vend = close < end ? close + 1 : end;
      p = vend;
      while (p < end && *p != ';') p++;
    } else {
      while (p < end && *p != ';') p++;
      vend = p;
    }
    if (p < end) p++;  // the ';'
    // The ';' has already been stepped over at this point, so skipping a piece still moves forward
    // and the loop ends.
    if (!eq) continue;
    const uint16_t* kend = eq;
    while (start < kend && blank(*start)) start++;
    while (kend > start && blank(kend[-1])) kend--;
    while (vend > vstart && blank(vend[-1])) vend--;
    // Blanks were trimmed outside the braces before this, so those inside survive: "{ a }" yields
    // a with a blank on each side. An opening brace that was never closed fails the test and stays
    // part of the value.
    if (vend - vstart >= 2 && *vstart == '{' && vend[-1] == '}') {
      vstart++;
      vend--;
    }
    *item = Item{start, static_cast<size_t>(kend - start), vstart, static_cast<size_t>(vend - vstart)};
    return true;
  }
  return false;
}

// "[-]digits" with blanks around; kNoCodePage for anything else, and for -1,
// which stands for "not set".
template <typename Unit>
int32_t number(const Unit* p, size_t n) {
  // Works on the 8-bit text of the configuration files and on the 16-bit text of the connection
  // string alike; the length rules, not a terminator.
  const Unit* end = p + n;
  while (p < end && blank(*p)) p++;
  while (end > p && blank(end[-1])) end--;
  bool negative = p < end && *p == '-';
  if (negative) p++;
  // Reached by empty text, by blanks alone and by a lone '-', none of which has a digit.
  if (p == end) return kNoCodePage;
  // Unsigned arithmetic wraps modulo 2 to the 32nd, where signed overflow would be undefined. Too
  // many digits are therefore not refused: 4294967300 comes out as 4.
  uint32_t value = 0;
  for (; p < end; p++) {
    if (*p < '0' || *p > '9') return kNoCodePage;
    value = value * 10u + static_cast<uint32_t>(*p - '0');
  }
  // The sign is applied while still unsigned, so the largest negative number needs no special
  // case: "-5" becomes 4294967291 and then -5.
  int32_t v = static_cast<int32_t>(negative ? 0u - value : value);
  return v == -1 ? kNoCodePage : v;
}

// The two keys of one section of a configuration file.
int32_t profileCodePage(const char* section, const char* file) {
  char text[64];
  // The count returned is used as the length of the text, so number() looks at exactly that many
  // characters.
  int n = MSSQLGetPrivateProfileString(section, "IANAAppCodePage", "", text, sizeof text, file);
  int32_t v = number(text, static_cast<size_t>(n));
  // A number under the first key is final and is returned untranslated, even if no table has a row
  // for it. The second key is read only when the first gave no number.
  if (v != kNoCodePage) return v;
  n = MSSQLGetPrivateProfileString(section, "AppCodePage", "", text, sizeof text, file);
  v = number(text, static_cast<size_t>(n));
  // The second key holds the older numbering and has to be translated: 1252 becomes 2252. A number
  // without a row yields kNoCodePage, which sends the caller on to its next section.
  return v == kNoCodePage ? kNoCodePage : ucnvUnilibToIANA(v);
}
}  // namespace

// The name belongs to the static table and must not be freed. Null means either that the number
// has no row or that its row has no name, as for 2000000000, so callers have to check. It
// completes the other lookups: Windows 1252 gives 2252, and 2252 gives "windows-1252" here.
const char* ucnvIANAidToICUname(int32_t ianaNumber) {
  const CodePageNameRow* row = findRow(ianaNumber, IANAtoICUTable, IANAtoICUTableRows);
  return row ? row->name : nullptr;
}

// Gives kNoCodePage for a number without a row, 1208 for example, and does not fall back to a
// neighbour.
int32_t ucnvUnilibToIANA(int32_t unilibCode) {
  const CodePageNumberRow* row = findRow(unilibCode, UnilibToIANATable, UnilibToIANATableRows);
  return row ? row->codePage : kNoCodePage;
}

int32_t ucnvWindowsToIANA(int32_t windowsCodePage) {
  const CodePageNumberRow* row = findRow(windowsCodePage, WindowsToIANATable, WindowsToIANATableRows);
  return row ? row->codePage : kNoCodePage;
}

int32_t ucnvGetAppCodePageW(const uint16_t* connectionString, int32_t length, uint16_t** dsnOut) {
  const int32_t given = ucnvGetGivenAppCodePageW(connectionString, length, dsnOut);
  // The fallback 4 is the table's ISO_8859-1:1987. A caller that must tell a configured 4 from
  // this default has to use ucnvGetGivenAppCodePageW itself.
  return given == kNoCodePage ? 4 : given;
}

// Looks for the code page in a fixed order of sources: the IANA keys of the connection string, its
// older keys, the data source's section, then the "ODBC" section of each file. Where the keys
// stand in the string does not change that order. The length counts 16-bit units, and a negative
// one means the string ends with a zero unit. The result is kNoCodePage when no source gives a
// usable number.
int32_t ucnvGetGivenAppCodePageW(const uint16_t* connectionString, int32_t length, uint16_t** dsnOut) {
  const uint16_t* p = connectionString;
  const uint16_t* end = p;
  // A null string leaves p and end both null, so the walk below finds no item and only the "ODBC"
  // sections are asked.
  if (p) {
    if (length < 0) {
      while (*end) end++;
    } else {
      end = p + length;
    }
  }
  int32_t iana = kNoCodePage, legacy = kNoCodePage;
  Item dsn{nullptr, 0, nullptr, 0};
  Item item;
  while (nextItem(p, end, &item)) {
    if (keyIs(item, "IANAAppCodePage") || keyIs(item, "IACP")) {
      // The first usable value wins, and one that is not a number leaves the place open:
      // "IACP=x;IACP=106" gives 106.
      if (iana == kNoCodePage) iana = number(item.value, item.valueLength);
    } else if (keyIs(item, "AppCodePage") || keyIs(item, "ACP")) {
      if (legacy == kNoCodePage) {
        int32_t v = number(item.value, item.valueLength);
        // Translated at once, so a number without a row does not count as found:
        // "ACP=1208;ACP=1252" ends with 2252.
        if (v != kNoCodePage) legacy = ucnvUnilibToIANA(v);
      }
    } else if (keyIs(item, "DSN") && !dsn.key) {
      // The first DSN item is kept even when its value is empty, because the test above looks at
      // the key; a later DSN is then ignored.
      dsn = item;
    }
  }
  // The data source's name in 8 bits for the file lookup; a name that does
  // not narrow names no section.
  char section[256];
  // The strict comparison leaves room for the terminator: at most 255 units fit in section.
  bool named = dsn.key && dsn.valueLength > 0 && dsn.valueLength < sizeof section;
  for (size_t i = 0; named && i < dsn.valueLength; i++) {
    // Units from 1 to 0xFF keep their value as one byte. A zero would cut the name short, and a
    // larger unit would lose bits and could name a different section.
    if (dsn.value[i] == 0 || dsn.value[i] > 0xFF) named = false;
    section[i] = static_cast<char>(dsn.value[i]);
  }
  if (named) section[dsn.valueLength] = 0;
  // Done before any return below, so the caller receives the name even when the string itself
  // holds the code page. It does not depend on named either: a name too long or too wide for the
  // file lookup is still handed out whole. Without a non-empty DSN, *dsnOut is not written, so the
  // caller should set it to null beforehand.
  if (dsnOut && dsn.key && dsn.valueLength > 0) {
    // The copy is terminated and belongs to the caller, who releases it with ucnv_free. When
    // memory fails *dsnOut becomes null and the search for the code page goes on.
    uint16_t* copy = static_cast<uint16_t*>(malloc((dsn.valueLength + 1) * sizeof(uint16_t)));
    if (copy) {
      memcpy(copy, dsn.value, dsn.valueLength * sizeof(uint16_t));
      copy[dsn.valueLength] = 0;
    }
    *dsnOut = copy;
  }
  // A value in the connection string settles the matter without reading a file, and the IANA keys
  // beat the older ones even if they come later: "ACP=1252;IACP=106" gives 106.
  if (iana != kNoCodePage) return iana;
  if (legacy != kNoCodePage) return legacy;
  // Each lookup runs only if those before it gave nothing, so the data source's own section
  // overrides the general one. Without a usable name the search starts at "ODBC".
  int32_t v = named ? profileCodePage(section, ".odbc.ini") : kNoCodePage;
  if (v == kNoCodePage) v = profileCodePage("ODBC", ".odbc.ini");
  if (v == kNoCodePage) v = profileCodePage("ODBC", "odbcinst.ini");
  return v;
}

// Pairs with the malloc behind dsnOut; null is accepted, as free ignores it.
void ucnv_free(void* pointer) { free(pointer); }

}  // namespace tdsw
