/*
 * Holds the constant tables from which the .NET filter computes metadata row layouts. For each
 * table present, ParseMeta walks the columns of its kTables row and ColumnWidth turns each into a
 * byte count; a coded-index column leads on to a kCoded row, whose target tables decide between
 * two and four bytes. The names are labels, and the widths come from the column entries alone.
 */
#include "exe/dotnet_metadata_schema.h"

namespace qelbin {
namespace {

constexpr CliColumn F(uint8_t bytes) { return {kFixed, bytes}; }
constexpr CliColumn S{kStrings, 0};
constexpr CliColumn G{kGuid, 0};
constexpr CliColumn B{kBlob, 0};
constexpr CliColumn I(CliTable table) { return {kIndex, table}; }
constexpr CliColumn C(CodedKind kind) { return {kCodedIndex, kind}; }

}  // namespace

// Indexed by table number, so the rows must stay in CliTable order, and columns must stay in their
// stored order because offsets are running sums. A wrong width would shift every later column and
// every later table. With small heaps, Module takes 2 + 2 + 2 + 2 + 2 = 10 bytes a row.
const CliTableSchema kTables[kCliTableCount] = {
    {"Module", 5, {F(2), S, G, G, G}},
    {"TypeRef", 3, {C(kResolutionScope), S, S}},
    {"TypeDef", 6, {F(4), S, S, C(kTypeDefOrRef), I(kField), I(kMethodDef)}},
    {"FieldPtr", 1, {I(kField)}},
    {"Field", 3, {F(2), S, B}},
    {"MethodPtr", 1, {I(kMethodDef)}},
    {"MethodDef", 6, {F(4), F(2), F(2), S, B, I(kParam)}},
    {"ParamPtr", 1, {I(kParam)}},
    {"Param", 3, {F(2), F(2), S}},
    {"InterfaceImpl", 2, {I(kTypeDef), C(kTypeDefOrRef)}},
    {"MemberRef", 3, {C(kMemberRefParent), S, B}},
    // Type is one byte followed by one byte of padding.
    {"Constant", 3, {F(2), C(kHasConstant), B}},
    {"CustomAttribute", 3, {C(kHasCustomAttribute), C(kCustomAttributeType), B}},
    {"FieldMarshal", 2, {C(kHasFieldMarshal), B}},
    {"DeclSecurity", 3, {F(2), C(kHasDeclSecurity), B}},
    {"ClassLayout", 3, {F(2), F(4), I(kTypeDef)}},
    {"FieldLayout", 2, {F(4), I(kField)}},
    {"StandAloneSig", 1, {B}},
    {"EventMap", 2, {I(kTypeDef), I(kEvent)}},
    {"EventPtr", 1, {I(kEvent)}},
    {"Event", 3, {F(2), S, C(kTypeDefOrRef)}},
    {"PropertyMap", 2, {I(kTypeDef), I(kProperty)}},
    {"PropertyPtr", 1, {I(kProperty)}},
    {"Property", 3, {F(2), S, B}},
    {"MethodSemantics", 3, {F(2), I(kMethodDef), C(kHasSemantics)}},
    {"MethodImpl", 3, {I(kTypeDef), C(kMethodDefOrRef), C(kMethodDefOrRef)}},
    {"ModuleRef", 1, {S}},
    {"TypeSpec", 1, {B}},
    {"ImplMap", 4, {F(2), C(kMemberForwarded), S, I(kModuleRef)}},
    {"FieldRVA", 2, {F(4), I(kField)}},
    {"ENCLog", 2, {F(4), F(4)}},
    {"ENCMap", 1, {F(4)}},
    {"Assembly", 9, {F(4), F(2), F(2), F(2), F(2), F(4), B, S, S}},
    {"AssemblyProcessor", 1, {F(4)}},
    {"AssemblyOS", 3, {F(4), F(4), F(4)}},
    {"AssemblyRef", 9, {F(2), F(2), F(2), F(2), F(4), B, S, S, B}},
    {"AssemblyRefProcessor", 2, {F(4), I(kAssemblyRef)}},
    {"AssemblyRefOS", 4, {F(4), F(4), F(4), I(kAssemblyRef)}},
    {"File", 3, {F(4), S, B}},
    {"ExportedType", 5, {F(4), F(4), S, S, C(kImplementation)}},
    {"ManifestResource", 4, {F(4), F(4), S, C(kImplementation)}},
    {"NestedClass", 2, {I(kTypeDef), I(kTypeDef)}},
    {"GenericParam", 4, {F(2), F(2), C(kTypeOrMethodDef), S}},
    {"MethodSpec", 2, {C(kMethodDefOrRef), B}},
    {"GenericParamConstraint", 2, {I(kGenericParam), C(kTypeDefOrRef)}},
};

// Indexed by CodedKind, with each target listed at the position of its tag value. CodedWidth uses
// the largest row count among the first `count` targets: HasCustomAttribute spends 5 bits on the
// tag, so 2047 rows still fit two bytes and 2048 need four. It skips kNoTable, which would index
// past the row counts.
const CodedIndexSchema kCoded[kCodedKindCount] = {
    {"TypeDefOrRef", 2, 3, {kTypeDef, kTypeRef, kTypeSpec}},
    {"HasConstant", 2, 3, {kField, kParam, kProperty}},
    {"HasCustomAttribute", 5, 22,
     {kMethodDef, kField, kTypeRef, kTypeDef, kParam, kInterfaceImpl, kMemberRef, kModule, kDeclSecurity, kProperty,
      kEvent, kStandAloneSig, kModuleRef, kTypeSpec, kAssembly, kAssemblyRef, kFile, kExportedType, kManifestResource,
      kGenericParam, kGenericParamConstraint, kMethodSpec}},
    {"HasFieldMarshal", 1, 2, {kField, kParam}},
    {"HasDeclSecurity", 2, 3, {kTypeDef, kMethodDef, kAssembly}},
    {"MemberRefParent", 3, 5, {kTypeDef, kTypeRef, kModuleRef, kMethodDef, kTypeSpec}},
    {"HasSemantics", 1, 2, {kEvent, kProperty}},
    {"MethodDefOrRef", 1, 2, {kMethodDef, kMemberRef}},
    {"MemberForwarded", 1, 2, {kField, kMethodDef}},
    {"Implementation", 2, 3, {kFile, kAssemblyRef, kExportedType}},
    {"CustomAttributeType", 3, 5, {kNoTable, kNoTable, kMethodDef, kMemberRef, kNoTable}},
    {"ResolutionScope", 2, 4, {kModule, kModuleRef, kAssemblyRef, kTypeRef}},
    {"TypeOrMethodDef", 1, 2, {kTypeDef, kMethodDef}},
};

}  // namespace qelbin
