#version 440
// One pass of the native effect chain: an optional spatial step (pixelate, half a blur,
// sharpen) on the first operation, then up to eight colour operations on straight colour. The
// last pass also puts the picture over the background (`fade.y`) and applies the output level
// (`configuration.w`, and `fade.x` to alpha for a transparent output). Input and output are
// premultiplied. `orientation.y` is 1 where the texture's first row is the picture's bottom
// line, so pixelate blocks start at the picture's top-left corner as on the processor.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform Orientation {
    vec4 orientation;
};
layout(std140, binding = 1) uniform Pass {
    vec4 configuration;
    vec4 fade;
    vec4 background;
    vec4 operations[8];
};
layout(binding = 2) uniform sampler2D source;

int nearest(float x)
{
    return int(floor(x + 0.5));
}

vec4 blurred(vec2 at, vec2 stepSize)
{
    vec4 colour = texture(source, at) * 0.227027;
    colour += (texture(source, at + stepSize) + texture(source, at - stepSize)) * 0.1945946;
    colour += (texture(source, at + 2.0 * stepSize) + texture(source, at - 2.0 * stepSize)) * 0.1216216;
    colour += (texture(source, at + 3.0 * stepSize) + texture(source, at - 3.0 * stepSize)) * 0.054054;
    colour += (texture(source, at + 4.0 * stepSize) + texture(source, at - 4.0 * stepSize)) * 0.016216;
    return colour;
}

vec4 sharpened(vec2 at, vec4 colour, vec2 texel)
{
    vec2 d = texel * operations[0].z;
    vec4 around = texture(source, at + vec2(d.x, 0.0)) + texture(source, at - vec2(d.x, 0.0))
        + texture(source, at + vec2(0.0, d.y)) + texture(source, at - vec2(0.0, d.y));
    vec4 blur = (around + 4.0 * colour) / 8.0;
    vec4 result = colour + (colour - blur) * operations[0].y * 2.0;
    result.rgb = clamp(result.rgb, vec3(0.0), vec3(result.a));
    return result;
}

vec2 pixelated(vec2 at, vec2 texel, float s)
{
    bool bottomUp = orientation.y > 0.0;
    vec2 picture = vec2(at.x, bottomUp ? 1.0 - at.y : at.y);
    vec2 pixel = picture / texel - 0.5;
    picture = (floor(pixel / s) * s + (s - 1.0) / 2.0 + 0.5) * texel;
    return vec2(picture.x, bottomUp ? 1.0 - picture.y : picture.y);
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
    vec2 texel = configuration.yz;
    vec2 at = uv;
    int kind = nearest(operations[0].x);
    if (kind == 10)
        at = pixelated(at, texel, operations[0].y);
    vec4 colour = texture(source, at);
    if (kind == 8)
        colour = blurred(at, vec2(texel.x * operations[0].y / 4.0, 0.0));
    else if (kind == 11)
        colour = blurred(at, vec2(0.0, texel.y * operations[0].y / 4.0));
    else if (kind == 9)
        colour = sharpened(at, colour, texel);

    float alpha = clamp(colour.a, 0.0, 1.0);
    vec3 rgb = colour.rgb / max(alpha, 0.00001);
    for (int i = 0; i < 8; ++i) {
        if (float(i) >= configuration.x)
            break;
        rgb = clamp(colourOperation(nearest(operations[i].x), operations[i].y, rgb), 0.0, 1.0);
    }
    vec4 result = vec4(rgb * alpha, alpha);
    if (fade.y > 0.0) {
        result.rgb += background.rgb * (1.0 - alpha);
        result.a = 1.0;
    }
    fragColor = vec4(result.rgb * configuration.w, result.a * fade.x);
}
