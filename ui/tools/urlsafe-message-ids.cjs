// Babel plugin placed after Lingui's macro plugin: the macro writes ids in
// standard Base64, ours are URL-safe. The macro rewrites the whole file on
// Program entry, so by the time this plugin's Program entry runs every
// message descriptor and <Trans> element already carries its id.
const { urlSafeId } = require("./message-id.cjs");

const isI18nDescriptor = (node) =>
  (node.leadingComments || []).some((c) => c.value.trim() === "i18n");

module.exports = function urlSafeMessageIds({ types: t }) {
  const fixId = (valuePath) => {
    if (valuePath && t.isStringLiteral(valuePath.node)) {
      const mapped = urlSafeId(valuePath.node.value);
      if (mapped !== valuePath.node.value) valuePath.replaceWith(t.stringLiteral(mapped));
    }
  };
  return {
    name: "urlsafe-message-ids",
    visitor: {
      Program(program) {
        program.traverse({
          ObjectExpression(path) {
            if (!isI18nDescriptor(path.node)) return;
            for (const prop of path.get("properties")) {
              if (prop.isObjectProperty() && t.isIdentifier(prop.node.key, { name: "id" })) fixId(prop.get("value"));
            }
          },
          JSXOpeningElement(path) {
            const name = path.get("name");
            if (!name.isJSXIdentifier() || !name.referencesImport("@lingui/react", "Trans")) return;
            for (const attr of path.get("attributes")) {
              if (attr.isJSXAttribute() && t.isJSXIdentifier(attr.node.name, { name: "id" })) fixId(attr.get("value"));
            }
          },
        });
      },
    },
  };
};
