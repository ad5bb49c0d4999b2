// A component file's resources, compiled into its shared library as one
// constant table behind the exported symbol ZorlComponentResources, and the
// resource calls that read them.
//
// Resource data by type:
//   'STR#': `data` is an array of `count` NUL-terminated texts (const char*).
//   'DITL': `data` is an array of `count` DialogItemSpec.
//   any other type ('cdci' ...): `data` points at `count` raw bytes.
// Open resource files form a stack; the current one is where GetNewDialog
// looks for its item table.
#pragma once

#include <cstdint>

#include "Platform/component/component_types.h"

#define ZORL_COMPONENT_RESOURCES_SYMBOL "ZorlComponentResources"
constexpr uint32_t kComponentResourceTableMagic = 0x5A524553;  // 'ZRES'

struct ComponentResource {
  OSType type;
  int16_t id;
  const void* data;
  uint32_t count;
};

struct ComponentRegistration {
  ComponentDescription description;
  const char* name;
  const char* entryPoint;  // exported dispatcher's symbol name
};

struct ComponentResourceTable {
  uint32_t magic;
  uint32_t tableSize;  // sizeof(ComponentResourceTable) of the component's build
  const ComponentRegistration* registrations;
  uint32_t registrationCount;
  const ComponentResource* resources;
  uint32_t resourceCount;
};

// Item kinds, as the item-type codes of a dialog item list.
constexpr int16_t kButtonDialogItem = 4;
constexpr int16_t kCheckBoxDialogItem = 5;
constexpr int16_t kRadioButtonDialogItem = 6;
constexpr int16_t kStaticTextDialogItem = 8;
constexpr int16_t kEditTextDialogItem = 16;

struct DialogItemSpec {
  int16_t item;
  int16_t kind;
  const char* text;  // initial text or title
};

// The resource of a component's table; null when absent.
const ComponentResource* FindComponentResource(const ComponentResourceTable* table, OSType type, int16_t id);
const ComponentResourceTable* ComponentResourcesOf(Component c);

OSErr GetComponentResource(Component c, OSType resType, int16_t resID, Handle* theResource);
OSErr GetComponentResource(ComponentInstance ci, OSType resType, int16_t resID, Handle* theResource);
// String `index` (from 1) of the string list: a length-prefixed string of
// at most 255 bytes. A missing list or index gives resNotFound and an empty
// string.
OSErr GetComponentIndString(Component c, StringPtr theString, int16_t strListID, int16_t index);
OSErr GetComponentIndString(ComponentInstance ci, StringPtr theString, int16_t strListID, int16_t index);

// Opens the component's resources as a resource file and makes it current;
// -1 and ResError() on failure.
int16_t OpenComponentResFile(Component c);
int16_t OpenComponentResFile(ComponentInstance ci);
OSErr CloseComponentResFile(int16_t refnum);
int16_t CurResFile();
void UseResFile(int16_t refnum);
OSErr ResError();
// Table of the current resource file; null when none is current.
const ComponentResourceTable* CurrentResourceTable();

namespace zorl::platform {
// Test hook: the next n OpenComponentResFile calls fail.
void FailComponentResFileOpensForTest(int n);
}  // namespace zorl::platform

// Marks a component's dispatcher and its resource table as exported; the
// component target's version script exports nothing else.
#define ZORL_COMPONENT_EXPORT extern "C" __attribute__((visibility("default")))
