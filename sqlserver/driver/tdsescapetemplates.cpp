// The scalar-function templates of the escape translation and the table of
// function names by hash. The templates hold zero bytes (the length of an
// empty word or literal), which no catalogue message can carry, so they are
// built in. Each is written with \xNN for its control and length bytes and
// decoded at compile time.
#include "tdsescape.h"

namespace tdsw {

namespace {

// Two lookups are built at compile time: from the hash of a function name to an id, and from that
// id to the bytes of its template. Hash yields a slot of rgbFunId, and a non-zero entry there is
// an id that FunctionTemplate can be asked for. The id is the one link between the two tables, so
// a new function needs an entry in both the notation array and the name list. hashOf fills the
// slots and Hash finds them at run time, so the two must compute the same number. All tables are
// constant, so lookups need no set-up call and share no changing state.
constexpr int kFirstTemplate = 101;
// Must equal the number of entries below, nulls included. An extra entry fails to compile, but a
// missing one leaves a null at the end, which reads as an id with no template. An entry's position
// decides its id, so a new one goes at the end; inserted in the middle it would shift the ids
// after it.
constexpr int kTemplateCount = 76;  // ids 101 to 176

// Index: id - 101; null: the driver has no template for the id.
constexpr const char* kTemplateNotation[kTemplateCount] = {
    R"(\x01\x07convert\x01\x03(\x01\x0a\x05\x03,\x01\x0a\x03\x03)\x01)",  // 101
    R"(\x01\x06concat\x03\x03(\x01\x0a\x01\x03,\x02\x01+\x0a\x01\x03)\x01)",
    R"(\x01\x0adifference\x01\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",
    R"(\x01\x06insert\x02\x05stuff\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03,\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",
    R"(\x01\x04left\x02\x09substring\x03(\x01\x0a\x01\x03,\x02\x03,1,\x0a\x01\x03)\x01)",  // 105
    R"(\x01\x05ltrim\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x06length\x02\x10datalength(rtrim\x03(\x01\x0a\x01\x03)\x02\x02)))",
    R"(\x01\x06locate\x02\x09charindex\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",
    R"(\x01\x05lcase\x02\x05lower\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x06repeat\x02\x09replicate\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",  // 110
    // REPLACE: the server's function of the same name and arguments.
    R"(\x01\x07replace\x01\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",
    R"(\x01\x05right\x01\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",
    R"(\x01\x05rtrim\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x07soundex\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x05space\x01\x03(\x01\x0a\x01\x03)\x01)",  // 115
    R"(\x01\x09substring\x01\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",
    R"(\x01\x05ucase\x02\x05upper\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x05ascii\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x04char\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x03abs\x01\x03(\x01\x0a\x01\x03)\x01)",  // 120
    R"(\x01\x04acos\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x04asin\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x04atan\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x05atan2\x02\x04atn2\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",
    R"(\x01\x07ceiling\x01\x03(\x01\x0a\x01\x03)\x01)",  // 125
    R"(\x01\x03cos\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x03cot\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x07degrees\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x03exp\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x05floor\x01\x03(\x01\x0a\x01\x03)\x01)",  // 130
    R"(\x01\x03log\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x05log10\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x03mod\x03\x03(\x01\x0a\x01\x03,\x02\x01%\x0a\x01\x03)\x01)",
    R"(\x01\x02pi\x01\x03(\x01\x03)\x01)",
    R"(\x01\x05power\x01\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",  // 135
    R"(\x01\x07radians\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x04rand\x01\x03(\x01\x0b\x01\x03)\x01)",
    R"(\x01\x05round\x01\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",
    R"(\x01\x04sign\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x03sin\x01\x03(\x01\x0a\x01\x03)\x01)",  // 140
    R"(\x01\x04sqrt\x01\x03(\x01\x0a\x01\x03)\x01)",
    R"(\x01\x03tan\x01\x03(\x01\x0a\x01\x03)\x01)",
    // TRUNCATE(X,Y): round with a non-zero third argument cuts instead.
    R"(\x01\x08truncate\x02\x05round\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x02\x03,1))",
    R"(\x01\x03now\x02\x07getdate\x03(\x01\x03)\x01)",
    R"(\x01\x0ctimestampadd\x02\x07dateadd\x03(\x01\x0a\x05\x03,\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",  // 145
    R"(\x01\x0dtimestampdiff\x02\x08datediff\x03(\x01\x0a\x05\x03,\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",
    R"(\x01\x07curdate\x02\x8asubstring(convert(varchar,getdate(),112),1,4)+'-'+substring(convert(varchar,getdate(),112),5,2)+'-'+right(convert(varchar,getdate(),111),2\x03(\x03\x03)\x01)",
    R"(\x01\x07dayname\x02\x0cdatename(dw,\x03(\x03\x0a\x01\x03)\x01)",
    R"(\x01\x0adayofmonth\x02\x0cdatepart(dd,\x03(\x03\x0a\x01\x03)\x01)",
    R"(\x01\x09dayofweek\x02\x0f(((datepart(dw,\x03(\x03\x0a\x01\x03)\x02\x16)+@@datefirst-1)%7)+1))",  // 150
    R"(\x01\x09dayofyear\x02\x0cdatepart(dy,\x03(\x03\x0a\x01\x03)\x01)",
    R"(\x01\x07extract\x02\x08datepart\x03(\x01\x01\x00\x01\x01\x04from\x02\x01,\x0a\x01\x03)\x01)",
    R"(\x01\x05month\x02\x0cdatepart(mm,\x03(\x03\x0a\x01\x03)\x01)",
    R"(\x01\x09monthname\x02\x0cdatename(mm,\x03(\x03\x0a\x01\x03)\x01)",
    R"(\x01\x07quarter\x02\x0cdatepart(qq,\x03(\x03\x0a\x01\x03)\x01)",  // 155
    R"(\x01\x04week\x02\x0cdatepart(wk,\x03(\x03\x0a\x01\x03)\x01)",
    R"(\x01\x04year\x02\x0cdatepart(yy,\x03(\x03\x0a\x01\x03)\x01)",
    R"(\x01\x07curtime\x02\x1cconvert(varchar,getdate(),8)\x03(\x03\x03)\x03)",
    R"(\x01\x04hour\x02\x0cdatepart(hh,\x03(\x03\x0a\x01\x03)\x01)",
    R"(\x01\x06minute\x02\x0cdatepart(mi,\x03(\x03\x0a\x01\x03)\x01)",  // 160
    R"(\x01\x06second\x02\x0cdatepart(ss,\x03(\x03\x0a\x01\x03)\x01)",
    R"(\x01\x04user\x02\x09USER_NAME\x03(\x01\x03)\x01)",
    R"(\x01\x08database\x02\x07DB_NAME\x03(\x01\x03)\x01)",
    R"(\x01\x06ifnull\x02\x06isnull\x03(\x01\x0a\x01\x03,\x01\x0a\x01\x03)\x01)",
    R"(\x01\x11current_timestamp\x02\x11convert(datetime,\x0c(\x02\x0agetdate())\x39substring(substring(convert(varchar,getdate(),113),1,21+(\x0b\x01\x0c)\x02\x00\x0f))+'000',1,24)))",  // 165
    R"(\x01\x0ccurrent_time\x02\x3asubstring(convert(varchar,getdate(),8),1,8)+'.'+substring(\x0c(\x02\x23convert(varchar,getdate(),14),10,3)\x39substring(convert(varchar,getdate(),14),10,3)+'000000',1,\x0b\x01\x0c)\x01)",
    R"(\x01\x0ccurrent_date\x02\x8asubstring(convert(varchar,getdate(),112),1,4)+'-'+substring(convert(varchar,getdate(),112),5,2)+'-'+right(convert(varchar,getdate(),111),2\x03(\x03\x03)\x01)",
    // CHAR_LENGTH and CHARACTER_LENGTH count trailing blanks, which len()
    // does not: the length of the text with one more character, less one.
    R"(\x01\x0bchar_length\x02\x05(len(\x03(\x03\x0a\x01\x03)\x02\x08+'.')-1))",
    R"(\x01\x10character_length\x02\x05(len(\x03(\x03\x0a\x01\x03)\x02\x08+'.')-1))",
    R"(\x01\x0coctet_length\x02\x0adatalength\x03(\x01\x0a\x01\x03)\x01)",  // 170
    R"(\x01\x0abit_length\x02\x0b(datalength\x03(\x01\x0a\x01\x03)\x02\x04)*8))",
    // POSITION(X IN Y) with X one token (a literal or a name).
    R"(\x01\x08position\x02\x09charindex\x03(\x01\x01\x00\x01\x01\x02in\x02\x01,\x0a\x01\x03)\x01)",
    nullptr,  // 173 TRANSLATE: the server has no equivalent
    R"(\x01\x04trim\x02\x0bltrim(rtrim\x03(\x01\x0a\x01\x03)\x02\x02)))",
    R"(\x01\x05upper\x01\x03(\x01\x0a\x01\x03)\x01)",  // 175
    R"(\x01\x05lower\x01\x03(\x01\x0a\x01\x03)\x01)",
};

// One decoded template. Since the bytes can include zeros, length marks the end and string
// functions must not be used on them.
struct TemplateBytes {
  unsigned char bytes[256];
  // Wider than a byte because a completely filled array would have length 256.
  uint16_t length;
  // Separates a null notation from an empty one, which would also have length 0.
  bool present;
};
// Indexed by id - 101, like the notation: id 173 is entry 72.
struct TemplateTable {
  TemplateBytes entry[kTemplateCount];
};

// Gives -1 for anything but a hex digit, the terminating zero included, which lets the decoder use
// it as a test as well as a conversion.
constexpr int hexValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Copies each notation into bytes, turning \xNN into one byte. The notation is a raw string
// because an ordinary hex escape has no maximum length: in \x03abs it would swallow the a and b as
// further digits, while this loop takes exactly two and leaves abs intact. The counts in front of
// names and replacement texts are copied unchecked, so whoever edits a text must adjust its count,
// such as \x10 for the 16 characters of datalength(rtrim.
constexpr TemplateTable decodeTemplates() {
  // Zero-initialised, so a skipped entry keeps present false and length 0.
  TemplateTable table{};
  for (int t = 0; t < kTemplateCount; ++t) {
    const char* s = kTemplateNotation[t];
    TemplateBytes& out = table.entry[t];
    if (!s) continue;
    out.present = true;
    int n = 0;
    // Stops at the real terminator. A zero byte inside a template is still the four characters
    // \x00 here, so it does not end the loop.
    for (int i = 0; s[i];) {
      // The tests run left to right and stop at the first failure, so a backslash near the end
      // never causes a read past the terminator.
      if (s[i] == '\\' && s[i + 1] == 'x' && hexValue(s[i + 2]) >= 0 && hexValue(s[i + 3]) >= 0) {
        // For example \x8a gives 8 * 16 + 10 = 138. A template that outgrew the 256 bytes would
        // write out of bounds here, which the compiler rejects in a constant expression.
        out.bytes[n++] = static_cast<unsigned char>(hexValue(s[i + 2]) * 16 + hexValue(s[i + 3]));
        i += 4;
      } else {
        // Ordinary text, and also a backslash that does not begin a complete \xNN.
        out.bytes[n++] = static_cast<unsigned char>(s[i++]);
      }
    }
    out.length = static_cast<uint16_t>(n);
  }
  return table;
}

// Being constexpr, this forces the decoding to happen in the compiler.
constexpr TemplateTable kTemplates = decodeTemplates();

// Setting bit 0x20 makes ASCII capitals and small letters equal: A (0x41) becomes a (0x61). Digits
// already have the bit. It is no true case conversion, since an underscore becomes 0x7f, but that
// does no harm as long as both hash functions apply it.
constexpr unsigned foldUnit(unsigned unit) { return unit | 0x20; }

// Mixes the length with the first, middle and last two characters, then reduces to a slot from 0
// to 226. For pi: (112 + 2) * 1753 + 105 * 331 + 112 + 105 = 234814, which modulo 65536 is 38206
// and modulo 227 is 70. The name needs at least two characters because name[length - 2] is read
// without a check.
constexpr int hashOf(const char* name, int length) {
  unsigned first = foldUnit(static_cast<unsigned char>(name[0]));
  unsigned h = ((first + static_cast<unsigned>(length)) % 65536u) * 1753u +
               foldUnit(static_cast<unsigned char>(name[length / 2])) * 331u +
               foldUnit(static_cast<unsigned char>(name[length - 2])) +
               foldUnit(static_cast<unsigned char>(name[length - 1]));
  return static_cast<int>((h % 65536u) % 227u);
}

// The function names of the template ids, CURDATE and CURRENT_DATE included,
// and those without a template.
struct FunctionName {
  const char* name;
  int length;
  // Ids run up to 176, so they fit in a byte.
  unsigned char id;
};
// sizeof counts the terminating zero, hence the - 1. It works for string literals only; a pointer
// argument would give the size of the pointer.
#define FN(n, id) {n, static_cast<int>(sizeof(n) - 1), id}
// The order is free, because the hash places each name and the id is written out. TRANSLATE is
// listed although its template is null, so its name still yields an id, unlike an unknown name.
constexpr FunctionName kFunctionNames[] = {
    FN("convert", 101),      FN("concat", 102),        FN("difference", 103),    FN("insert", 104),
    FN("left", 105),         FN("ltrim", 106),         FN("length", 107),        FN("locate", 108),
    FN("lcase", 109),        FN("repeat", 110),        FN("replace", 111),       FN("right", 112),
    FN("rtrim", 113),        FN("soundex", 114),       FN("space", 115),         FN("substring", 116),
    FN("ucase", 117),        FN("ascii", 118),         FN("char", 119),          FN("abs", 120),
    FN("acos", 121),         FN("asin", 122),          FN("atan", 123),          FN("atan2", 124),
    FN("ceiling", 125),      FN("cos", 126),           FN("cot", 127),           FN("degrees", 128),
    FN("exp", 129),          FN("floor", 130),         FN("log", 131),           FN("log10", 132),
    FN("mod", 133),          FN("pi", 134),            FN("power", 135),         FN("radians", 136),
    FN("rand", 137),         FN("round", 138),         FN("sign", 139),          FN("sin", 140),
    FN("sqrt", 141),         FN("tan", 142),           FN("truncate", 143),      FN("now", 144),
    FN("timestampadd", 145), FN("timestampdiff", 146), FN("curdate", 147),       FN("dayname", 148),
    FN("dayofmonth", 149),   FN("dayofweek", 150),     FN("dayofyear", 151),     FN("extract", 152),
    FN("month", 153),        FN("monthname", 154),     FN("quarter", 155),       FN("week", 156),
    FN("year", 157),         FN("curtime", 158),       FN("hour", 159),          FN("minute", 160),
    FN("second", 161),       FN("user", 162),          FN("database", 163),      FN("ifnull", 164),
    FN("current_timestamp", 165), FN("current_time", 166), FN("current_date", 167), FN("char_length", 168),
    FN("character_length", 169), FN("octet_length", 170), FN("bit_length", 171), FN("position", 172),
    FN("translate", 173),    FN("trim", 174),          FN("upper", 175),         FN("lower", 176),
};
#undef FN

// The slot count must match the modulus 227 in both hash functions.
struct FunIdTable {
  unsigned char slot[227];
  bool clash;
};

constexpr FunIdTable buildFunIds() {
  FunIdTable table{};
  for (const FunctionName& f : kFunctionNames) {
    int h = hashOf(f.name, f.length);
    // Zero means a free slot, which works because no listed id is 0. A name listed twice counts as
    // a clash too.
    if (table.slot[h]) table.clash = true;
    table.slot[h] = f.id;
  }
  return table;
}

constexpr FunIdTable kFunIds = buildFunIds();
// A slot holds one id, so a clash would make the earlier name unreachable. Adding a name can
// trigger this; any change to the hash constants to resolve it must be made in Hash as well.
static_assert(!kFunIds.clash, "two function names share a slot");

}  // namespace

// Spelled out slot by slot because an array cannot be initialised from another array. If the slot
// count grows, this list must grow too, as omitted entries would silently become 0. An id found
// here does not prove the name: unlisted names can hash to an occupied slot.
const unsigned char rgbFunId[227] = {
#define S(i) kFunIds.slot[i]
#define S10(i) S(i), S(i + 1), S(i + 2), S(i + 3), S(i + 4), S(i + 5), S(i + 6), S(i + 7), S(i + 8), S(i + 9)
    S10(0),   S10(10),  S10(20),  S10(30),  S10(40),  S10(50),  S10(60),  S10(70),  S10(80),  S10(90),  S10(100),
    S10(110), S10(120), S10(130), S10(140), S10(150), S10(160), S10(170), S10(180), S10(190), S10(200), S10(210),
    S(220),   S(221),   S(222),   S(223),   S(224),   S(225),   S(226),
#undef S10
#undef S
};

// Run-time twin of hashOf for 16-bit units, so PI in either case gives 70. A length of zero or
// less returns 0 before the name is read, and 0 is also an ordinary slot number, not an error
// mark.
int Hash(const uint16_t* name, int length) {
  if (length <= 0) return 0;
  // Positions outside the name count as a folded zero, 0x20. This matters for a one-unit name,
  // where length - 2 is -1.
  auto unit = [&](int i) -> unsigned { return i >= 0 && i < length ? foldUnit(name[i]) : foldUnit(0); };
  unsigned h = ((unit(0) + static_cast<unsigned>(length)) % 65536u) * 1753u + unit(length / 2) * 331u +
               unit(length - 2) + unit(length - 1);
  return static_cast<int>((h % 65536u) % 227u);
}

// Returns null for an id outside 101 to 176 and for one without a template, leaving *length
// untouched in both cases, so test the pointer first. Otherwise length must point to a valid int.
// The bytes are static, so the caller must not free them.
const unsigned char* FunctionTemplate(int id, int* length) {
  if (id < kFirstTemplate || id >= kFirstTemplate + kTemplateCount) return nullptr;
  const TemplateBytes& t = kTemplates.entry[id - kFirstTemplate];
  if (!t.present) return nullptr;
  *length = t.length;
  return t.bytes;
}

}  // namespace tdsw
