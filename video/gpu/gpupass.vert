#version 440
// One triangle over the whole target, without a vertex buffer. uv (0, 0) is the first texel of
// the first row in memory, so a pass reads and writes rows in the same order on every graphics
// API: `orientation.x` is 1 where the first row sits at clip y = -1, else -1.
layout(location = 0) out vec2 uv;

layout(std140, binding = 0) uniform Orientation {
    vec4 orientation;
};

out gl_PerVertex { vec4 gl_Position; };

void main()
{
    uv = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(2.0 * uv.x - 1.0, orientation.x * (2.0 * uv.y - 1.0), 0.0, 1.0);
}
