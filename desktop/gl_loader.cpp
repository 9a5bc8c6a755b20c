// OpenGL entry-point loader: every wrapper looks its function up with glXGetProcAddressARB on
// its first call and keeps the pointer (GLX pointers do not depend on the current context).
#include <stdio.h>
#include <stdlib.h>

#include "desktop/gl_local.h"

extern "C" void (*glXGetProcAddressARB(const GLubyte* name))(void);

// Aborts with the name when the driver has no such entry point: a 4.5 context has them all,
// so this only fires on a broken driver.
static void (*LookupGL(const char* name))(void) {
  void (*fn)(void) = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
  if (!fn) {
    printf("missing OpenGL function %s\n", name);
    abort();
  }
  return fn;
}

#define QUARN_GL_DEFINE(ret, name, params, args)                \
  ret name params {                                             \
    typedef ret(APIENTRY* Fn) params;                           \
    static const Fn fn = reinterpret_cast<Fn>(LookupGL(#name)); \
    return fn args;                                             \
  }
QUARN_GL_FUNCS(QUARN_GL_DEFINE)
#undef QUARN_GL_DEFINE

// For the platform layer's version test, whose files cannot include the wrappers.
const char* GetGLVersionString() {
  return reinterpret_cast<const char*>(glGetString(GL_VERSION));
}
