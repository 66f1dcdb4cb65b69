// The floors' one picture on screen: a texture sampled nearest, drawn as one quad over the whole window by the
// smallest shader pair that can.
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

namespace floor_quad {

// Bound and left bound, its pixels still to be given.
inline GLuint makeTexture(QOpenGLFunctions& gl)
{
    GLuint texture = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

inline bool buildProgram(QOpenGLShaderProgram& program)
{
    program.addShaderFromSourceCode(QOpenGLShader::Vertex,
        "attribute vec2 corner; varying vec2 place;\n"
        "void main() { place = vec2((corner.x + 1.0) / 2.0, (1.0 - corner.y) / 2.0);"
        " gl_Position = vec4(corner, 0.0, 1.0); }\n");
    program.addShaderFromSourceCode(QOpenGLShader::Fragment,
        "#ifdef GL_ES\nprecision mediump float;\n#endif\n"
        "uniform sampler2D picture; varying vec2 place;\n"
        "void main() { gl_FragColor = texture2D(picture, place); }\n");
    program.bindAttributeLocation("corner", 0);
    return program.link();
}

inline void draw(QOpenGLFunctions& gl, QOpenGLShaderProgram& program, GLuint texture, int width, int height)
{
    static const GLfloat corners[] = { -1, -1, 1, -1, -1, 1, 1, 1 };
    gl.glViewport(0, 0, width, height);
    program.bind();
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, corners);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

} // namespace floor_quad
