// The Core Audio interface ids and property keys, defined once for every
// program that uses the Windows audio endpoints, the panel's and the lab's
// (the import libraries lack most).
#include <windows.h>
#include <initguid.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
#include <propidl.h>
#include <propsys.h>
#include <mmdeviceapi.h>
#include <devicetopology.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
