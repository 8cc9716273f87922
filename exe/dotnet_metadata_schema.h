// The CLI metadata schema (ECMA-335 partition II, 22 and 24.2.6) as data: the columns of the 45
// metadata tables 0x00..0x2C and the 13 coded-index kinds, enough to work out every column's
// width and offset in a "#~" tables stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelbin {

constexpr size_t kCliTableCount = 45;
constexpr size_t kCliMaxColumns = 9;

enum CliTable : uint8_t {
  kModule = 0x00, kTypeRef, kTypeDef, kFieldPtr, kField, kMethodPtr, kMethodDef, kParamPtr, kParam,
  kInterfaceImpl, kMemberRef, kConstant, kCustomAttribute, kFieldMarshal, kDeclSecurity, kClassLayout,
  kFieldLayout, kStandAloneSig, kEventMap, kEventPtr, kEvent, kPropertyMap, kPropertyPtr, kProperty,
  kMethodSemantics, kMethodImpl, kModuleRef, kTypeSpec, kImplMap, kFieldRva, kEncLog, kEncMap, kAssembly,
  kAssemblyProcessor, kAssemblyOs, kAssemblyRef, kAssemblyRefProcessor, kAssemblyRefOs, kFile,
  kExportedType, kManifestResource, kNestedClass, kGenericParam, kMethodSpec, kGenericParamConstraint,
};
static_assert(kGenericParamConstraint == 0x2C);

enum CodedKind : uint8_t {
  kTypeDefOrRef, kHasConstant, kHasCustomAttribute, kHasFieldMarshal, kHasDeclSecurity, kMemberRefParent,
  kHasSemantics, kMethodDefOrRef, kMemberForwarded, kImplementation, kCustomAttributeType, kResolutionScope,
  kTypeOrMethodDef, kCodedKindCount,
};

enum ColumnType : uint8_t {
  kFixed,    // `arg` bytes: 1, 2 or 4
  kStrings,  // #Strings heap index
  kGuid,     // #GUID heap index
  kBlob,     // #Blob heap index
  kIndex,    // index into table `arg`
  kCodedIndex,  // coded index of kind `arg`
};

struct CliColumn {
  ColumnType type;
  uint8_t arg;
};

struct CliTableSchema {
  const char* name;
  uint8_t columns;
  CliColumn column[kCliMaxColumns];
};

// A coded index names up to 22 tables by a tag of `tag_bits` bits; kNoTable marks tags that
// name no table.
constexpr uint8_t kNoTable = 0xFF;
struct CodedIndexSchema {
  const char* name;
  uint8_t tag_bits;
  uint8_t count;
  uint8_t tables[22];
};

extern const CliTableSchema kTables[kCliTableCount];
extern const CodedIndexSchema kCoded[kCodedKindCount];

}  // namespace qelbin
