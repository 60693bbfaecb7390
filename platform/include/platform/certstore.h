// Certificate and CRL contexts, certificate stores, object identifier
// information and the text forms of names: one header for each, as the
// platform's folders implement them; this one includes all four.
#pragma once

#include "platform/cert.h"     // exports: certificate and CRL contexts, properties (src/cert)
#include "platform/names.h"    // exports: text forms of names (src/names)
#include "platform/oidinfo.h"  // exports: object identifier information (src/oid)
#include "platform/store.h"    // exports: stores (src/store)
