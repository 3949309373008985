// Streaming character converters between code pages, over a UTF-16 pivot:
//   ZuCharConverter        column data out to the application (or into a
//                          spill file to learn the converted length);
//   ZuCharConverterInput   parameter data in, piece after piece;
//   ZuSimpleCharConverter  a copy of text already in the right code page
//                          into a memory sink, never cut inside a character.
//
//   ZuCharConverter cc;                      // or with the arguments below
//   cc.substitution.mode = reportMode;       // ReportCodePageErrors
//   cc.handleCache = &connection->converters;
//   cc.init();
//   cc.reset(source, sink, 4 /*Latin-1*/, 106 /*UTF-8*/, 1 /*terminator*/);
//   cc.convert();                            // fills the sink's space
//   ... new space: cc.resetSink(); cc.convert(); ...
//
// UTF-16 (1014 little-endian, the order of the library's UTF-16 buffers, and
// 1013 big-endian) needs no ICU converter: it is copied or byte-swapped. With
// a terminator asked, the sink's last space never ends inside a character;
// what was cut starts the next space, and UTF-16 text that ends there in a
// lone high surrogate fails with 2737. A failed decoding or encoding step is
// remembered and reported again by every later convert until the next
// binding. A substitution seen on the way is reported with warning 2736.
#pragma once
#include <unicode/ucnv.h>

#include <cstdint>

#include "zuconvcache.h"
#include "zudatastream.h"
#include "zutypes.h"

// Whether an unmappable character is an error or substituted: the mode of
// ICUSubstitutionErrorInfo.
enum ReportCodePageErrors : int32_t {
  ZU_CP_SUBSTITUTE = 0,  // substitute silently
  ZU_CP_ERROR = 1,       // stop with ICU's status
  ZU_CP_REPORT = 2       // substitute and report warning 2736
};

const ZUSIZE_T ZU_CHAR_PIVOT_BYTES = 16384;
const ZUSIZE_T ZU_CHAR_BUFFER_SIZE = 4096;  // sinks without a direct buffer
const ZUSIZE_T ZU_CHAR_SCRATCH_BYTES = 16384;

// The engine both converting directions share.
class ZuCharStreamConverter : public ZuDataConverter {
 public:
  ~ZuCharStreamConverter() override;
  ZuCharStreamConverter(const ZuCharStreamConverter&) = delete;
  ZuCharStreamConverter& operator=(const ZuCharStreamConverter&) = delete;

  // Gives both ICU converters back and clears the active flags.
  int prepareToCache() override;
  // Takes new output space.
  int resetSink() override;

  int32_t sourceCodePage = 0;
  int32_t targetCodePage = 0;
  UConverter* toUnicodeConverter = nullptr;    // none for UTF-16 or equal code pages
  UConverter* fromUnicodeConverter = nullptr;  // none for UTF-16; equal pages: only to find boundaries
  UChar* pivot = nullptr;                      // ZU_CHAR_PIVOT_BYTES
  unsigned char* ownBuffer = nullptr;          // ZU_CHAR_BUFFER_SIZE
  unsigned char* scratch = nullptr;            // boundary scans
  unsigned char* outStart = nullptr;           // start of the space not yet reported
  ZUSIZE_T outSize = 0;                        // size of the space the sink gave
  unsigned char* outPos = nullptr;
  unsigned char* outLimit = nullptr;  // leaves room for the terminator
  const unsigned char* inPos = nullptr;
  const unsigned char* inLimit = nullptr;
  const unsigned char* pivotPos = nullptr;  // UTF-16 units not yet encoded (maybe the piece itself)
  const unsigned char* pivotLimit = nullptr;
  ZuICUHandleCache* handleCache = nullptr;  // the connection's, or null
  ICUSubstitutionErrorInfo* targetRecord = nullptr;
  ICUSubstitutionErrorInfo* sourceRecord = nullptr;
  int16_t maxCharSize = 0;  // the target's bytes per character, 0 while not known
  int16_t minCharSize = 0;
  int sourceMore = 1;
  int sinkMore = 0;
  int sinkDirect = 0;
  int nullTerminate = 0;
  uint32_t heldSurrogate = 0;  // a high surrogate held back from a full last space
  uint32_t carryCount = 0;     // bytes in carry
  unsigned char carry[16] = {};
  uint32_t stickyError = 0;  // UErrorCode of a failed step
  int toUnicodeActive = 0;
  int fromUnicodeActive = 0;
  ICUSubstitutionErrorInfo substitution = {};  // record of converters opened without the cache

 protected:
  ZuCharStreamConverter(ZuDataConvertType t, bool input) : ZuDataConverter(t), input_(input) {}
  ZuCharStreamConverter(ZuDataConvertType t, bool input, ZuDataSource* source, ZuDataSink* sink,
                        int32_t sourceCodePage, int32_t targetCodePage, ReportCodePageErrors mode);

  // Converter handling.
  int takeConverter(int32_t codePage, bool target, UConverter** converter, ICUSubstitutionErrorInfo** record);
  void giveBack(int32_t codePage, UConverter** converter, ICUSubstitutionErrorInfo** record, int active,
                bool toUnicodeSide);
  void giveBackAll();
  // Binding steps for the code pages; 1 on failure (posted).
  int bindCodePages(int32_t source, int32_t target, int terminate);
  int ensureBuffers();
  // New output space.
  int takeSpace();
  void clearPiece();
  void resetActiveConverters();
  int stickyResult();
  void reportSubstitution();

  // The steps both directions share. Binding with arguments, then the first
  // output space; 1 on failure (posted).
  int bindStream(ZuDataSource* source, ZuDataSink* sink, int32_t sourceCodePage, int32_t targetCodePage,
                 int terminate);
  // init() of the fields the constructor set.
  int initStream(int terminate);
  // reset() after the source and the sink were reset: no piece, no carried
  // state, the converters idle.
  void restartStream();
  // A kept failure again, else Derived's copy or transcode; then the
  // substitution warning.
  template <class Derived>
  int convertAs(Derived& self);
  // dataWritten of the space from outStart to outPos.
  int reportSpace(int more);
  // writeData of ownBuffer up to outPos; ownBuffer restarts. more 0 ends the value.
  int writeOwnBuffer(int more);
  // The copy reads the source by buffer, straight into the last space.
  bool readsLastSpace() const { return bufferForm_ || (lastPiece && !sinkMore && !pointerForm_); }
  int readIntoLastSpace();
  void copyFromPiece(ZUSIZE_T n);
  ZUSIZE_T terminatorWidth() const { return minCharSize > 0 ? static_cast<ZUSIZE_T>(minCharSize) : 1; }
  // The terminator at outPos, as far as the space reaches.
  void putTerminator();

  bool equalPages() const { return sourceCodePage == targetCodePage; }
  static bool isUTF16(int32_t cp) { return cp == 1013 || cp == 1014; }
  // No more input will come for the value.
  bool inputEnds() const { return !sourceMore && (!input_ || lastPiece); }
  bool pieceUsed() const { return inPos == inLimit; }
  bool pivotEmpty() const { return pivotPos == pivotLimit; }
  bool inputExhausted() const;
  bool drained() const;

  // One step of the transcoding loop; full reports a full output space.
  int nextPiece();
  int decodeStep(bool intoOutput, bool* full);
  int encodeStep(bool* full);
  int encodeICU(bool* full);
  int encodeICUTail(bool* full);
  int encodeUTF16(bool* full);
  int fillUTF16Pivot();
  int fillSpace(bool* full);
  // A UTF-16 space that is not the last ends in the first byte of the next
  // unit; the rest of it starts the next space.
  int splitAtEnd(bool* full);
  // Bytes encoded ahead (encoded_ in scratch, splitCarry_) go out first;
  // whole in the last space with a terminator. False while some are left.
  bool emitEncoded(bool whole);
  bool emitSplitCarry(bool whole);
  int encodeIntoScratch(const UChar* s, ZUSIZE_T units, bool flush);
  bool lastSpaceWithTerminator() const { return nullTerminate && sinkDirect && !sinkMore; }

  bool input_;
  bool pointerForm_ = false;
  bool bufferForm_ = false;
  bool ended_ = false;
  bool pivotBE_ = false;        // the pivot's units are big-endian
  unsigned char oddByte_ = 0;   // first byte of a UTF-16 unit split by a piece boundary
  bool haveOddByte_ = false;
  unsigned char heldLead_[2] = {};  // a lead surrogate kept from the pivot's end (pivot order)
  bool haveHeldLead_ = false;
  unsigned char* outEnd_ = nullptr;  // end of the sink's space
  // A character (or closing shift) encoded for a last space that could not
  // take it: its bytes lie at the start of scratch and start the next space.
  // Encoded once, so a stateful target keeps its state and writes a
  // byte-order mark once.
  ZUSIZE_T encodedCount_ = 0;
  // The rest of a UTF-16 unit (and the trail of a pair) whose first byte
  // ended a space that was not the last.
  unsigned char splitCarry_[3] = {};
  uint32_t splitCount_ = 0;
  uint32_t spaceLead_ = 0;  // bytes of splitCarry_ at the start of this space
  int32_t heldSourcePage_ = 0;       // code pages of the converters held
  int32_t heldTargetPage_ = 0;
};

class ZuCharConverter : public ZuCharStreamConverter {
 public:
  ZuCharConverter() : ZuCharStreamConverter(ZU_CONVERT_CHAR, false) {}
  ZuCharConverter(ZuDataSource* source, ZuDataSink* sink, int32_t sourceCodePage, int32_t targetCodePage,
                  int nullTerminate, ReportCodePageErrors mode);
  ~ZuCharConverter() override = default;

  // Rebinds and takes the first piece into the pivot.
  int reset(ZuDataSource* source, ZuDataSink* sink, int32_t sourceCodePage, int32_t targetCodePage,
            int nullTerminate);
  int init() override;
  int reset() override;
  // remainingBytes from the source's size where the code pages allow it.
  void calculateSinkBytes(ZUSIZE_T sourceBytes, ZUSIZE_T sourceChars) override;
  // Afterwards the converter copies the converted text from spillSource.
  int calculateSinkBytes(ZuTmpFileSink* spill, ZuTmpFileSource* spillSource, ZuDataSource** oldSource) override;
  int convert() override;

 private:
  friend class ZuCharStreamConverter;  // convertAs
  int preFetch();
  int transcode();
  int copy();
  int copyBoundary(ZUSIZE_T* cut);
  bool loneLeadAtEnd();
  int finishCopySpace(int more);
};

class ZuCharConverterInput : public ZuCharStreamConverter {
 public:
  ZuCharConverterInput() : ZuCharStreamConverter(ZU_CONVERT_CHAR_INPUT, true) {}
  ZuCharConverterInput(ZuDataSource* source, ZuDataSink* sink, int32_t sourceCodePage, int32_t targetCodePage,
                       ReportCodePageErrors mode);
  ~ZuCharConverterInput() override = default;

  int reset(ZuDataSource* source, ZuDataSink* sink, int32_t sourceCodePage, int32_t targetCodePage);
  int init() override;
  int reset() override;
  // The owner put the next piece of the value into the source.
  int resetSource();
  // Ends the value: what the converters still hold is completed and the
  // output goes to the sink as the final piece. Nothing to do when a convert
  // with lastPiece already ended it.
  int flushSink();
  int convert() override;

 private:
  friend class ZuCharStreamConverter;  // convertAs
  int transcode();
  int copy();
};

// Copies text that is already in the application's code page into a
// ZuMemorySink, piece after piece across calls.
class ZuSimpleCharConverter : public ZuDataConverter {
 public:
  ZuSimpleCharConverter() : ZuDataConverter(ZU_CONVERT_SIMPLE_CHAR) {}
  ~ZuSimpleCharConverter() override;
  ZuSimpleCharConverter(const ZuSimpleCharConverter&) = delete;
  ZuSimpleCharConverter& operator=(const ZuSimpleCharConverter&) = delete;

  // The data is not copied: it must stay until the last convert. The sink
  // must be a ZuMemorySink.
  int reset(const unsigned char* data, ZUSIZE_T length, ZuDataSink* sink, int32_t codePage, int nullTerminate);
  int init() override;
  // Restarting is not supported: error 2737.
  int reset() override;
  int resetSink() override;
  void calculateSinkBytes(ZUSIZE_T sourceBytes, ZUSIZE_T sourceChars) override;
  int calculateSinkBytes(ZuTmpFileSink* spill, ZuTmpFileSource* spillSource, ZuDataSource** oldSource) override;
  int prepareToCache() override;
  int convert() override;

  int32_t codePage = 0;
  UConverter* boundaryConverter = nullptr;  // variable-width code pages with a terminator
  unsigned char* scratch = nullptr;
  unsigned char* outStart = nullptr;
  ZUSIZE_T outSize = 0;
  unsigned char* outPos = nullptr;
  unsigned char* outLimit = nullptr;
  const unsigned char* inPos = nullptr;
  const unsigned char* inLimit = nullptr;
  ZuICUHandleCache* handleCache = nullptr;
  ICUSubstitutionErrorInfo* boundaryRecord = nullptr;
  int16_t maxCharSize = 0;
  int16_t minCharSize = 0;
  int nullTerminate = 0;
  uint32_t stickyError = 0;
  int toUnicodeActive = 0;
  ICUSubstitutionErrorInfo substitution = {};

 private:
  int setSizes(int32_t codePage, int terminate);
  void giveBack();
  int takeSpace();
  bool sized_ = false;
};

// Bytes at the end of text[0..length) that form an incomplete character of
// the code page (1013, 1014, 106, fixed widths by the sizes, others by
// decoding with converter into scratch). *status receives a failing ICU
// status (0 otherwise); statuses 10 to 12 leave the text uncut.
ZUSIZE_T zuIncompleteTail(int32_t codePage, const unsigned char* text, ZUSIZE_T length, int minCharSize,
                          int maxCharSize, UConverter* converter, unsigned char* scratch, UErrorCode* status);
