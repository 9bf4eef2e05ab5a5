/** The logo in one colour: every pixel that is not transparent takes the colour, its alpha stays. */

export const RECOLOR_FAILED_TEXT = "无法调整 Logo 颜色";

const HEX_COLOR = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/;

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

/** "#" and exactly six hexadecimal digits of either case; anything else is no colour. */
export function parseHexColor(text: string | null | undefined): Rgb | null {
  const match = text ? HEX_COLOR.exec(text) : null;
  if (!match) return null;
  return {
    r: parseInt(match[1], 16),
    g: parseInt(match[2], 16),
    b: parseInt(match[3], 16),
  };
}

/** Paints RGBA pixels in place: colour where alpha is not 0. */
export function paintOpaquePixels(data: Uint8ClampedArray, color: Rgb): void {
  for (let i = 0; i + 3 < data.length; i += 4) {
    if (data[i + 3] === 0) continue;
    data[i] = color.r;
    data[i + 1] = color.g;
    data[i + 2] = color.b;
  }
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(RECOLOR_FAILED_TEXT));
    image.src = url;
  });
}

/**
 * The logo at `url` recoloured, as a PNG data URL. A colour that does not
 * parse, a canvas without a 2-D context and an empty image leave the logo as
 * it is (the same URL); an image that cannot be loaded fails.
 */
export async function recolorLogo(url: string, color: string): Promise<string> {
  const rgb = parseHexColor(color);
  if (!rgb) return url;
  const image = await loadImage(url);
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context || width === 0 || height === 0) return url;
  context.drawImage(image, 0, 0);
  const pixels = context.getImageData(0, 0, width, height);
  paintOpaquePixels(pixels.data, rgb);
  context.putImageData(pixels, 0, 0);
  return canvas.toDataURL("image/png");
}

/** What the preview keeps of a recolouring: valid only while its key is the current one. */
export function recolorKey(color: string, url: string): string {
  return `${color}\n${url}`;
}
