// A file chosen for sending, made ready for the upload: its kind, its metadata and, for images,
// a small JPEG thumbnail and bytes no larger than 4,096 px on their longer side.
import { base64Of, decode, drawScaled, fitWithin } from "./images";

export const DEFAULT_MAX_BYTES = 104_857_600;
export const THUMBNAIL_SIDE = 64;
export const IMAGE_SIDE = 4096;
const REENCODED = ["image/jpeg", "image/png", "image/webp"];

export type AttachmentMeta =
  | { kind: "image"; name: string; mime: string; width: number; height: number; thumbnail: string | null }
  | { kind: "video"; name: string; mime: string; width: number | null; height: number | null; duration_ms: number | null }
  | { kind: "file"; name: string; mime: string };

export interface PreparedAttachment {
  key: string;
  bytes: Blob;
  preview: string | null;
  meta: AttachmentMeta;
}

let counter = 0;

export function kindOf(mime: string): AttachmentMeta["kind"] {
  if (mime.startsWith("image/") && mime !== "image/svg+xml") return "image";
  if (mime.startsWith("video/")) return "video";
  return "file";
}

async function thumbnailOf(image: ImageBitmap): Promise<string | null> {
  try {
    const size = fitWithin(image.width, image.height, THUMBNAIL_SIDE);
    return await base64Of(await drawScaled(image, size.width, size.height, "image/jpeg", 0.6));
  } catch {
    return null;
  }
}

async function prepareImage(file: File, mime: string, key: string): Promise<PreparedAttachment | null> {
  let image: ImageBitmap;
  try {
    image = await decode(file);
  } catch {
    return null;
  }
  try {
    const thumbnail = await thumbnailOf(image);
    let bytes: Blob = file;
    let { width, height } = image;
    if (REENCODED.includes(mime)) {
      const size = fitWithin(width, height, IMAGE_SIDE);
      bytes = await drawScaled(image, size.width, size.height, mime, 0.9);
      width = size.width;
      height = size.height;
    }
    return {
      key,
      bytes,
      preview: URL.createObjectURL(bytes),
      meta: { kind: "image", name: file.name || "photo", mime, width, height, thumbnail },
    };
  } catch {
    return null;
  } finally {
    image.close();
  }
}

function videoMetadata(file: File): Promise<{ width: number; height: number; duration: number }> {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(file);
    const video = document.createElement("video");
    const done = (value: { width: number; height: number; duration: number }) => {
      URL.revokeObjectURL(url);
      video.removeAttribute("src");
      resolve(value);
    };
    video.preload = "metadata";
    video.onloadedmetadata = () => done({ width: video.videoWidth, height: video.videoHeight, duration: video.duration });
    video.onerror = () => done({ width: 0, height: 0, duration: 0 });
    video.src = url;
  });
}

export async function prepareAttachment(file: File, maxBytes: number = DEFAULT_MAX_BYTES): Promise<PreparedAttachment> {
  if (file.size > maxBytes) throw new Error("too_large");
  const mime = file.type || "application/octet-stream";
  const key = `f${counter++}`;
  const kind = kindOf(mime);
  if (kind === "image") {
    const image = await prepareImage(file, mime, key);
    if (image) return image;
  } else if (kind === "video") {
    const { width, height, duration } = await videoMetadata(file);
    return {
      key,
      bytes: file,
      preview: URL.createObjectURL(file),
      meta: {
        kind: "video",
        name: file.name || "video",
        mime,
        width: width || null,
        height: height || null,
        duration_ms: Number.isFinite(duration) ? Math.round(duration * 1000) : null,
      },
    };
  }
  return { key, bytes: file, preview: null, meta: { kind: "file", name: file.name || "fichier", mime } };
}
