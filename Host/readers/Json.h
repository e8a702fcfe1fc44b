// A small JSON writer and reader for the report's JSON view. The reader
// takes what any JSON writer may produce (white space, escapes, numbers
// in any form) and keeps integers exact; its nesting is bounded, so a
// hostile file cannot exhaust the stack, and given a shape it stores only
// what the shape names (and of the names and strings it passes over,
// nothing), so a hostile file cannot exhaust memory either.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Appends Text (UTF-8) as a JSON string, quotes included.
void AppendJsonString(std::string &Out, std::string_view Text);
// Appends Value as a JSON number.
void AppendJsonNumber(std::string &Out, uint64_t Value);

// Document, a JSON object, with Member ("name":value) added after its last
// member; a document without a closing brace as it is.
std::string WithJsonMember(const std::string &Document, const std::string &Member);

// Writes JSON into Out without white space: the commas between the members
// of an object and the items of an array are written here, once.
class JsonWriter {
 public:
  explicit JsonWriter(std::string &Out) : Out_(&Out) {}
  // Goes on writing at the end of another string: a document written in
  // pieces, each piece handed on as it is done.
  void WriteTo(std::string &Out) { Out_ = &Out; }
  // Nothing is open: the document is whole.
  bool Done() const { return Empty_.empty(); }

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // A member's name; its value is written next.
  void Key(std::string_view Name);
  void String(std::string_view Text);
  void Number(uint64_t Value);
  void Bool(bool Value);
  void Null();
  // The output, for the caller to append one whole value of well-formed
  // JSON to (after a Key, its value): an object of a fixed shape written
  // in a few appends instead of a call a member.
  std::string &Value() {
    Separate();
    return *Out_;
  }

 private:
  // The comma before a value that is not the first of its container.
  void Separate();
  void Open(char Bracket);
  void Close(char Bracket);

  std::string *Out_;
  std::vector<unsigned char> Empty_;  // of each open container: nothing in it yet
  bool AfterKey_ = false;
};

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind Type = Kind::Null;
  bool Bool = false;
  bool IsInteger = false;  // a number written without fraction or exponent, within 64 bits
  uint64_t Integer = 0;    // its value when IsInteger (and not negative)
  bool Negative = false;
  std::string String;
  std::vector<JsonValue> Items;  // an array's items, or an object's members in document order
  std::string Key;               // a member's name
  size_t Line = 0;               // where the value starts

  // The member of an object with this name, or null.
  const JsonValue *Find(std::string_view Name) const;
  // An unsigned 32-bit integer.
  bool AsUint32(uint32_t &Value) const;
};

// What a reader keeps of a value. Of an object: the members that rows
// inside name (a name given twice in one object, anywhere in the
// document, is an error). Of an array: its items, by
// the row inside without a name, and at most MaxItems of them (more is an
// error). A container whose shape has no rows inside is kept empty, with
// its type. What is not kept is still read, so the document must be well
// formed, but costs no memory: a document of millions of values that the
// reader does not look at cannot make it store millions of values.
struct JsonShape {
  const char *Name;  // a member's name; null for an array's items
  const JsonShape *Inside = nullptr;
  size_t InsideCount = 0;
  size_t MaxItems = 0;  // for the row of an array's items
  size_t MaxBytes = 0;  // for a string: its first MaxBytes bytes are kept (0: all of it)
};

// Parses one JSON value from Text starting at Pos; Pos ends right after
// it (what may follow a document is its reader's to judge). With a Shape, Out holds only what it keeps; without,
// the whole value. Error reads "LINE: what is wrong" on failure.
bool ParseJson(std::string_view Text, size_t &Pos, size_t &Line, JsonValue &Out, std::string &Error,
               const JsonShape *Shape = nullptr);
