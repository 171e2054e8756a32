// Decoding, drawing and encoding images with the browser's own codecs.

export class EncodeError extends Error {
  constructor() {
    super("encodage impossible");
    this.name = "EncodeError";
  }
}

// The longer side at most `longest` px: scale = min(1, longest / longer side), each side at
// least 1 px.
export function fitWithin(width: number, height: number, longest: number): { width: number; height: number } {
  const scale = Math.min(1, longest / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export function decode(blob: Blob): Promise<ImageBitmap> {
  return createImageBitmap(blob);
}

type Canvas = OffscreenCanvas | HTMLCanvasElement;

function canvasOf(width: number, height: number): Canvas {
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function context2d(canvas: Canvas) {
  const context = canvas.getContext("2d") as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!context) throw new EncodeError();
  return context;
}

async function encode(canvas: Canvas, type: string, quality: number): Promise<Blob> {
  let blob: Blob | null;
  try {
    blob =
      canvas instanceof HTMLCanvasElement
        ? await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, quality))
        : await canvas.convertToBlob({ type, quality });
  } catch {
    throw new EncodeError();
  }
  // A browser that cannot write the type writes PNG instead.
  if (!blob || blob.type !== type) throw new EncodeError();
  return blob;
}

// The image drawn whole at the given size.
export async function drawScaled(image: CanvasImageSource, width: number, height: number, type: string, quality: number) {
  const canvas = canvasOf(width, height);
  context2d(canvas).drawImage(image, 0, 0, width, height);
  return encode(canvas, type, quality);
}

// The image scaled to cover the target, centred and cropped.
export async function drawCover(image: ImageBitmap, width: number, height: number, type: string, quality: number) {
  const scale = Math.max(width / image.width, height / image.height);
  const drawnWidth = image.width * scale;
  const drawnHeight = image.height * scale;
  const canvas = canvasOf(width, height);
  context2d(canvas).drawImage(image, (width - drawnWidth) / 2, (height - drawnHeight) / 2, drawnWidth, drawnHeight);
  return encode(canvas, type, quality);
}

// Standard base64 of a blob's bytes.
export async function base64Of(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}
