export { prepareAttachment, kindOf, DEFAULT_MAX_BYTES, type PreparedAttachment, type AttachmentMeta } from "./attachment";
export { prepareProfileImage, PROFILE_TARGETS, type ProfileImageKind } from "./profileImage";
export { startVoiceRecording, waveformOf, mimeOf, type VoiceRecording, type VoiceResult } from "./voice";
export { ObjectUrlCache, mediaUrls, MAX_MEDIA_URLS } from "./urlCache";
export { fitWithin } from "./images";
