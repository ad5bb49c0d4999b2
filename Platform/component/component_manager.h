// Component Manager stand-in: a registry of components by type, subtype and
// manufacturer, instances with their storage, and the standard calls.
//
// Open calls the component's Open selector with the new instance; when Open
// fails, Close is called on the instance (with whatever storage Open set)
// and the instance ceases to exist. Calls on a null, unknown or closed
// instance answer badComponentInstance.
#pragma once

#include "Platform/component/component_types.h"

struct ComponentResourceTable;

// ---- Registry ----
// Registers a dispatcher; `resources` is the component file's resource table
// (may be null). Returns the new component, never reused.
Component RegisterComponentRoutine(const ComponentDescription& description, const char* name,
                                   ComponentRoutine entry, const ComponentResourceTable* resources);
OSErr UnregisterComponent(Component c);
// Next registered component after `previous` (null: the first) matching the
// description; zero fields of the description match anything.
Component FindNextComponent(Component previous, const ComponentDescription* looking);
long CountComponents(const ComponentDescription* looking);
// Name is written into `name` as a length-prefixed string when given.
OSErr GetComponentInfo(Component c, ComponentDescription* description, Handle name, Handle info, Handle icon);

// ---- Instances ----
OSErr OpenAComponent(Component c, ComponentInstance* ci);
ComponentInstance OpenComponent(Component c);
OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci);
OSErr CloseComponent(ComponentInstance ci);
Handle GetComponentInstanceStorage(ComponentInstance ci);
void SetComponentInstanceStorage(ComponentInstance ci, Handle storage);
// The component an instance was opened from; null for an unknown instance.
Component GetComponentOf(ComponentInstance ci);
bool IsComponentInstanceOpen(ComponentInstance ci);

// ---- Calls ----
ComponentResult CallComponent(ComponentInstance ci, ComponentParameters* params);
ComponentResult DelegateComponentCall(ComponentParameters* originalParams, ComponentInstance ci);
ComponentResult CallComponentFunctionWithStorageProcInfo(Handle storage, ComponentParameters* params,
                                                         ComponentFunctionUPP func, ProcInfoType procInfo);
ComponentResult CallComponentCanDo(ComponentInstance ci, int16_t selector);
ComponentResult CallComponentVersion(ComponentInstance ci);
long GetComponentVersion(ComponentInstance ci);
ComponentResult CallComponentTarget(ComponentInstance ci, ComponentInstance target);
ComponentResult ComponentSetTarget(ComponentInstance ci, ComponentInstance target);
ComponentResult CallComponentRegister(ComponentInstance ci);
