import type { Shape } from "./dictionaries";
import type { fr } from "./fr";

export const nl: Shape<typeof fr> = {
  app: { name: "Quorvelle", devBuild: "" },
};
