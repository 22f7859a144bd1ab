// The kit's surface as the generator (engine/arm/kit_surface.py) describes it from kit/include: every
// function with its parameters' kinds and a caller, every record with its fields' kinds and host
// layout, in the order of the layout table the chip's compiler measured into the ARM image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vb::arm {

enum class Kind : std::uint8_t {
  None,
  Int,          // an integer or enum: widened or narrowed between the two sizes
  Raw,          // the same bytes on both sides (floats, arrays of scalars, records of bit fields)
  Struct,       // a record held inside the record
  StructArray,  // an array of records
  StructPtr,    // a pointer to a record of the kit: passed as the host's copy of it
  DataPtr,      // a pointer to scalars: the same bytes, reached through the host pointer into chip memory
  VoidPtr,      // an untyped pointer: an address, a context, or what the hints say
  Function,     // a pointer to a function: a kit operation, or a callback into the chip's code
  Unsupported,
};

struct FieldInfo {
  const char* name;
  std::size_t offset, size;  // on the host
  Kind kind;
  int ref;  // the record a Struct, StructArray, StructPtr or Function (its argument record) refers to
  bool is_signed;
  int count = -1;  // a pointer to several records: the field of the same record that counts them
};

struct RecordInfo {
  const char* name;
  std::size_t size;  // on the host
  bool raw;          // copied as bytes (bit fields, anonymous members)
  std::vector<FieldInfo> fields;
};

struct ParamInfo {
  const char* name;
  Kind kind;
  int ref;
  bool is_const;  // points at const: the kit only reads it
};

struct NameHint {
  const char* name;
  int record;
};

struct FunctionInfo {
  const char* name;
  const void* host;  // null where the board does not implement it
  Kind result;
  std::vector<ParamInfo> params;
  std::vector<NameHint> hints;
  std::uint64_t (*invoke)(const std::uint64_t* args);  // null for a variadic function
};

struct TableInfo {
  const char* name;
  const void* host;
  int record;
  std::vector<NameHint> hints;
};

struct VariableInfo {
  const char* name;
  void* host;
  std::size_t size;
};

extern const std::uint32_t kLayoutStamp;
const std::vector<RecordInfo>& kit_records();
const std::vector<FunctionInfo>& kit_functions();
const std::vector<TableInfo>& kit_tables();
const std::vector<VariableInfo>& kit_variables();

}  // namespace vb::arm
