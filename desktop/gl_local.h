// The OpenGL entry points that desktop/ uses, each looked up with glXGetProcAddressARB the
// first time it is called. Files that include this header must not include GL/gl.h or
// GL/glx.h (their prototypes would clash with these wrappers).
#pragma once

#include <GL/glcorearb.h>

// X(return type, name, parameter list, argument list)
#define QUARN_GL_FUNCS(X)                                                                         \
  X(const GLubyte*, glGetString, (GLenum name), (name))                                           \
  X(void, glGetIntegerv, (GLenum pname, GLint * data), (pname, data))                             \
  X(void, glCreateTextures, (GLenum target, GLsizei n, GLuint * textures), (target, n, textures)) \
  X(void, glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))                   \
  X(void, glTextureStorage2D,                                                                     \
    (GLuint texture, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height),       \
    (texture, levels, internalformat, width, height))                                             \
  X(void, glTextureSubImage2D,                                                                    \
    (GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,    \
     GLenum format, GLenum type, const void* pixels),                                             \
    (texture, level, xoffset, yoffset, width, height, format, type, pixels))                      \
  X(void, glTextureParameteri, (GLuint texture, GLenum pname, GLint param),                       \
    (texture, pname, param))                                                                      \
  X(void, glTextureParameterfv, (GLuint texture, GLenum pname, const GLfloat* param),             \
    (texture, pname, param))                                                                      \
  X(void, glBindTextureUnit, (GLuint unit, GLuint texture), (unit, texture))                      \
  X(void, glPixelStorei, (GLenum pname, GLint param), (pname, param))                             \
  X(GLuint, glCreateProgram, (void), ())                                                          \
  X(void, glDeleteProgram, (GLuint program), (program))                                           \
  X(GLuint, glCreateShader, (GLenum type), (type))                                                \
  X(void, glDeleteShader, (GLuint shader), (shader))                                              \
  X(void, glShaderSource,                                                                         \
    (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length),             \
    (shader, count, string, length))                                                              \
  X(void, glCompileShader, (GLuint shader), (shader))                                             \
  X(void, glGetShaderInfoLog, (GLuint shader, GLsizei size, GLsizei * length, GLchar * log),      \
    (shader, size, length, log))                                                                  \
  X(void, glAttachShader, (GLuint program, GLuint shader), (program, shader))                     \
  X(void, glLinkProgram, (GLuint program), (program))                                             \
  X(void, glGetProgramInfoLog, (GLuint program, GLsizei size, GLsizei * length, GLchar * log),    \
    (program, size, length, log))                                                                 \
  X(void, glUseProgram, (GLuint program), (program))                                              \
  X(void, glUniform1i, (GLint location, GLint v0), (location, v0))                                \
  X(void, glUniform2i, (GLint location, GLint v0, GLint v1), (location, v0, v1))                  \
  X(void, glCreateBuffers, (GLsizei n, GLuint * buffers), (n, buffers))                           \
  X(void, glDeleteBuffers, (GLsizei n, const GLuint* buffers), (n, buffers))                      \
  X(void, glNamedBufferStorage,                                                                   \
    (GLuint buffer, GLsizeiptr size, const void* data, GLbitfield flags),                         \
    (buffer, size, data, flags))                                                                  \
  X(void, glBindBuffer, (GLenum target, GLuint buffer), (target, buffer))                         \
  X(void, glCreateVertexArrays, (GLsizei n, GLuint * arrays), (n, arrays))                        \
  X(void, glDeleteVertexArrays, (GLsizei n, const GLuint* arrays), (n, arrays))                   \
  X(void, glBindVertexArray, (GLuint array), (array))                                             \
  X(void, glVertexAttribPointer,                                                                  \
    (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,                 \
     const void* pointer),                                                                        \
    (index, size, type, normalized, stride, pointer))                                             \
  X(void, glEnableVertexAttribArray, (GLuint index), (index))                                     \
  X(void, glClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))               \
  X(void, glClear, (GLbitfield mask), (mask))                                                     \
  X(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))   \
  X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))

// Turns one row of the list into a plain prototype and ignores its last column: the row for
// glUniform1i becomes void glUniform1i(GLint location, GLint v0); with nothing generated from
// (location, v0). That column serves the defining macro in gl_loader.cpp, which pastes it after
// the looked-up pointer to forward the call. Both lists carry their own parentheses so that their
// commas stay inside a single macro argument. A function without parameters therefore needs (void)
// in the third column and an empty () in the fourth, as glCreateProgram has.
#define QUARN_GL_DECLARE(ret, name, params, args) ret name params;
// Declarations here and definitions in gl_loader.cpp expand from the same rows, so a new entry
// point needs one added row and the two cannot drift apart. The types in a row must match the
// OpenGL signature exactly: the loader casts the address it finds to a pointer type built from
// that row, and no compiler check compares it with the driver's function. The results are ordinary
// functions, so their addresses can be passed around, as quarn_term.cpp does with the two info log
// getters. The first call of a name the driver lacks ends the program.
QUARN_GL_FUNCS(QUARN_GL_DECLARE)
#undef QUARN_GL_DECLARE
