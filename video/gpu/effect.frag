#version 440
// One pass of a video effect program: an optional spatial step (pixelate, half a blur, sharpen),
// then up to eight colour operations on straight colour. Radii and block sizes are counted in
// reference pixels through `texel`, so a small preview shows the same relative effect as the
// full-size output.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float operationCount;
    vec2 texel;
    vec4 op0;
    vec4 op1;
    vec4 op2;
    vec4 op3;
    vec4 op4;
    vec4 op5;
    vec4 op6;
    vec4 op7;
};

layout(binding = 1) uniform sampler2D source;

int nearest(float x)
{
    return int(floor(x + 0.5));
}

vec4 operationAt(int i)
{
    if (i == 0) return op0;
    if (i == 1) return op1;
    if (i == 2) return op2;
    if (i == 3) return op3;
    if (i == 4) return op4;
    if (i == 5) return op5;
    if (i == 6) return op6;
    return op7;
}

vec4 blurred(vec2 uv, vec2 stepSize)
{
    vec4 colour = texture(source, uv) * 0.227027;
    colour += (texture(source, uv + stepSize) + texture(source, uv - stepSize)) * 0.1945946;
    colour += (texture(source, uv + 2.0 * stepSize) + texture(source, uv - 2.0 * stepSize)) * 0.1216216;
    colour += (texture(source, uv + 3.0 * stepSize) + texture(source, uv - 3.0 * stepSize)) * 0.054054;
    colour += (texture(source, uv + 4.0 * stepSize) + texture(source, uv - 4.0 * stepSize)) * 0.016216;
    return colour;
}

vec4 sharpened(vec2 uv, vec4 colour)
{
    vec2 d = texel * op0.z;
    vec4 around = texture(source, uv + vec2(d.x, 0.0)) + texture(source, uv - vec2(d.x, 0.0))
        + texture(source, uv + vec2(0.0, d.y)) + texture(source, uv - vec2(0.0, d.y));
    vec4 blur = (around + 4.0 * colour) / 8.0;
    vec4 result = colour + (colour - blur) * op0.y * 2.0;
    result.rgb = clamp(result.rgb, vec3(0.0), vec3(result.a));
    return result;
}

vec3 colourOperation(int code, float a, vec3 rgb)
{
    float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    if (code == 0)
        return rgb + a;
    if (code == 1)
        return (rgb - 0.5) * a + 0.5;
    if (code == 2)
        return luma + (rgb - luma) * a;
    if (code == 3)
        return pow(max(rgb, vec3(0.0)), vec3(a));
    if (code == 4)
        return rgb * a;
    if (code == 5)
        return rgb + (luma - rgb) * a;
    if (code == 6) {
        vec3 sepia = vec3(dot(rgb, vec3(0.393, 0.769, 0.189)), dot(rgb, vec3(0.349, 0.686, 0.168)),
                          dot(rgb, vec3(0.272, 0.534, 0.131)));
        return rgb + (sepia - rgb) * a;
    }
    if (code == 7)
        return rgb + ((1.0 - rgb) - rgb) * a;
    return rgb;
}

void main()
{
    vec2 uv = qt_TexCoord0;
    int kind = nearest(op0.x);
    if (kind == 10) {
        float s = op0.y;
        vec2 q = uv / texel - 0.5;
        uv = (floor(q / s) * s + (s - 1.0) / 2.0 + 0.5) * texel;
    }
    vec4 colour = texture(source, uv);
    if (kind == 8)
        colour = blurred(uv, vec2(texel.x * op0.y / 4.0, 0.0));
    else if (kind == 11)
        colour = blurred(uv, vec2(0.0, texel.y * op0.y / 4.0));
    else if (kind == 9)
        colour = sharpened(uv, colour);

    float alpha = clamp(colour.a, 0.0, 1.0);
    vec3 rgb = colour.rgb / max(alpha, 0.00001);
    for (int i = 0; i < 8; ++i) {
        if (float(i) >= operationCount)
            break;
        vec4 operation = operationAt(i);
        rgb = clamp(colourOperation(nearest(operation.x), operation.y, rgb), 0.0, 1.0);
    }
    fragColor = vec4(rgb * alpha, alpha) * qt_Opacity;
}
