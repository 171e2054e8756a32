import type { Shape } from "./dictionaries";
import type { fr } from "./fr";

export const en: Shape<typeof fr> = {
  app: { name: "Quorvelle", devBuild: "" },
};
